// Reply records and progress messages: member order, nulls, number forms, the progress file's
// throttle and the AI tile counts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lq/app/ai/ai_tools.h"
#include "lq/app/commands/analysis.h"
#include "lq/app/commands/documents_and_renders.h"
#include "lq/app/host/job_result.h"
#include "lq/app/render/tile_copy.h"
#include "lq/app/reply/json_writer.h"
#include "lq/app/reply/progress.h"
#include "lq/core/numeric.h"
#include "recording.h"

namespace lq::app {
namespace {

// Checks the exact text and numbers that the reply writers, progress reporters and tile copier
// produce. The record tests compare whole strings, so a reordered member or a changed number form
// fails them. The progress tests pass a recording sender to a reporter factory, call the function
// it returns, then read the shared event log, where each accepted message appears with a
// "progress:" prefix. The last test works on plain pixel buffers and needs no channel.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Records, FixedMemberOrderAndNumberForms) {
  EXPECT_EQ(stage_progress_json({"render", 3, 12, "core.basic"}),
            R"({"stage":"render","step":3,"steps":12,"effect":"core.basic"})");
  // An empty effect stays an empty string and does not become null.
  EXPECT_EQ(stage_progress_json({"encode", 0, 0, ""}), R"({"stage":"encode","step":0,"steps":0,"effect":""})");
  EXPECT_EQ(ai_progress_json({3, 16, true, false}), R"({"done":3,"total":16,"slow":true,"cpu":false})");

  AiToolStatus s;
  s.available = true;
  // JSON has no NaN or infinity, so a non-finite double must come out as null: here the strength,
  // further down the infinite megapixels. The unset model and info are null too, so the members
  // are present in every reply.
  s.strength = kNaN;
  s.sharpness = 0.1;
  EXPECT_EQ(
      ai_tool_status_json(s),
      R"({"available":true,"applied":false,"strength":null,"sharpness":0.1,"model":null,"info":null,"area":false})");
  // A whole-numbered double keeps its fraction: 50 is written as 50.0, while the integer tile
  // count 12 stays 12.
  s.strength = 50;
  s.model = "denoise \"v2\"";
  s.info = AiRunInfo{1.25, "DirectML", 12, std::numeric_limits<double>::infinity()};
  s.area = true;
  EXPECT_EQ(ai_tool_status_json(s),
            R"({"available":true,"applied":false,"strength":50.0,"sharpness":0.1,"model":"denoise \"v2\"",)"
            R"("info":{"seconds":1.25,"device":"DirectML","tiles":12,"megapixels":null},"area":true})");

  JsonWriter w;
  // 18446744073709551615 is the largest 64-bit unsigned value. A double cannot hold it exactly, so
  // it has to be written as an integer.
  w.begin_object().key("width").unsigned_number(18446744073709551615u).key("x").float_number(1e21);
  w.key("y").float_number(5e-324).key("z").float_number(0.30000000000000004);
  write_elapsed_ms(w, 12);
  // Without a preset the key is still written, with null as its value.
  write_start_preset(w, std::nullopt);
  w.end_object();
  EXPECT_EQ(
      w.text(),
      R"({"width":18446744073709551615,"x":1e+21,"y":5e-324,"z":0.30000000000000004,"elapsedMs":12,"startPreset":null})");
  // Each form reads back as the same double.
  for (double v : {1e21, 5e-324, 0.30000000000000004, 0.1, -2.5e-8}) {
    JsonWriter one;
    one.float_number(v);
    // The comparison is exact on purpose: a writer that dropped digits would turn
    // 0.30000000000000004 into 0.3, a different double.
    EXPECT_EQ(Json::parse(one.text()).get<double>(), v) << one.text();
  }

  JsonWriter p;
  p.begin_object();
  // Object keys come out sorted at every depth, "schemaVersion" before "steps" and "y" before "z",
  // while array elements keep their order.
  write_start_preset(p, Json::parse(R"({"steps":[{"b":1,"a":[true,null,{"z":0,"y":"é"}]}],"schemaVersion":1})"));
  p.end_object();
  EXPECT_EQ(p.text(), R"({"startPreset":{"schemaVersion":1,"steps":[{"a":[true,null,{"y":"é","z":0}],"b":1}]}})");
}

TEST(Records, DebugTexts) {
  // Three different values show up any swap of the fields.
  EXPECT_EQ(describe_timing({1, 20, 300}), "Timing { open_ms: 1, render_ms: 20, write_ms: 300 }");
  lq::core::FaceReading f;
  f.skin_luma = 0.5;
  // This debug text is not JSON, so NaN is printed as NaN, not as null.
  f.iris_contrast = kNaN;
  f.eyes_hidden = true;
  EXPECT_EQ(
      describe_face_reading(f),
      "FaceReading { skin_luma: 0.5, roughness: 0.0, spots: 0.0, redness: 0.0, dark_circles: 0.0, smile_lines: 0.0, "
      "face_ratio: 0.0, eye_open: 0.0, lip_saturation: 0.0, white_saturation: 0.0, around_eyes_luma: 0.0, "
      "around_eyes_hue: 0.0, iris_contrast: NaN, eyes_hidden: true }");
}

TEST(Records, StageProgressWritesTheJobFileInSteps) {
  auto events = std::make_shared<test::Events>();
  auto channel = std::make_shared<test::RecordingSender>(events);
  std::vector<std::pair<std::string, double>> written;
  auto report = report_stage_progress(channel,
                                      [&](std::string_view stage, double f) { written.emplace_back(stage, f); });
  report("prepare", 0, 0, "");
  report("render", 1, 100, "core.basic");  // 6 %: a new stage, written
  report("render", 2, 100, "core.basic");  // 7 %: below 6 + 2, not written
  report("render", 3, 100, "");            // 8 %: written
  report("render", 0, 0, "");              // 5 %: same stage, lower: not written
  report("encode", 0, 0, "");
  // Of six calls four are written: prepare, render at steps 1 and 3, and encode. The assertion
  // stops the test here, before a short vector could be indexed out of range.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], (std::pair<std::string, double>{"prepare", 0.02}));
  EXPECT_EQ(written[1].first, "render");
  // Step 1 of 100 gives 0.05 + 0.0085 = 0.0585; step 3 gives 0.0755.
  EXPECT_DOUBLE_EQ(written[1].second, 1 * 0.85 / 100 + 0.05);
  EXPECT_DOUBLE_EQ(written[2].second, 3 * 0.85 / 100 + 0.05);
  EXPECT_EQ(written[3], (std::pair<std::string, double>{"encode", 0.92}));
  // The page receives every call.
  ASSERT_EQ(events->log.size(), 6u);
  // Index 2 is the step 2 call that the job file skipped, so the throttle applies to the file
  // alone.
  EXPECT_EQ(events->log[2], R"(progress:{"stage":"render","step":2,"steps":100,"effect":"core.basic"})");
  // With zero steps the fraction is the start of the render range, with no division by the count.
  EXPECT_EQ(stage_fraction("render", 0, 0), 0.05);
  EXPECT_EQ(stage_fraction("other", 5, 5), 0.92);
}

TEST(Records, DroppedChannelsDoNotStopTheWork) {
  auto events = std::make_shared<test::Events>();
  // A sender created with false refuses each message before logging it, so the log must stay empty
  // while the file callback still runs once.
  auto closed = std::make_shared<test::RecordingSender>(events, false);
  int writes = 0;
  report_stage_progress(closed, [&](std::string_view, double) { ++writes; })("prepare", 0, 0, "");
  report_export_progress(closed)("render", 1, 2, "x");
  report_ai_tiles(closed, 2)(1, 2, false, true);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(events->log.empty());
}

TEST(Records, AiTileCounts) {
  auto events = std::make_shared<test::Events>();
  auto channel = std::make_shared<test::RecordingSender>(events);
  // The 2 multiplies the total, 8 to 16, and leaves done at 3.
  report_ai_tiles(channel, 2)(3, 8, false, true);
  // The offset of 8 moves done from 3 to 11, against the same total of 16.
  report_ai_tiles_offset(channel, 8)(3, 8, true, false);
  ASSERT_EQ(events->log.size(), 2u);
  EXPECT_EQ(events->log[0], R"(progress:{"done":3,"total":16,"slow":false,"cpu":true})");
  EXPECT_EQ(events->log[1], R"(progress:{"done":11,"total":16,"slow":true,"cpu":false})");

  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto cancelled = cancel_requested(flag);
  EXPECT_FALSE(cancelled());
  // The flag is set after the check was made, so the check must read the shared flag at each call.
  flag->store(true);
  EXPECT_TRUE(cancelled());
}

TEST(Records, TilesAssembleTheRegion) {
  const lq::core::PixelRect region{10, 20, 3, 2};
  // The 24 floats are 3 x 2 pixels of 4 channels. They start at -1, a value neither tile contains,
  // so the count below finds any sample left unwritten.
  lq::core::RgbaImage out(3, 2, std::vector<float>(24, -1.f));
  auto tile = [](std::size_t w, std::size_t h, float base) {
    lq::Floats px(w * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = base + static_cast<float>(i);
    return px;
  };
  // Tile rectangles use the same coordinates as the region, so x 10 lands in column 0 and x 12 in
  // column 2.
  copy_tile_rows(out, region, {10, 20, 2, 2}, tile(2, 2, 0));
  copy_tile_rows(out, region, {12, 20, 1, 2}, tile(1, 2, 100));
  EXPECT_EQ(out.row(0)[0], 0.f);
  EXPECT_EQ(out.row(0)[4], 4.f);
  // A row of the two-pixel tile is 8 floats, so its second row starts at value 8.
  EXPECT_EQ(out.row(1)[0], 8.f);
  EXPECT_EQ(out.row(0)[8], 100.f);
  // Column 2, channel 3 is index 11 in the output row; in the one-pixel tile it is sample 4 + 3 =
  // 7, hence 107.
  EXPECT_EQ(out.row(1)[11], 107.f);
  EXPECT_EQ(std::count(out.pixels.begin(), out.pixels.end(), -1.f), 0);
  // Outside the region, or the wrong size: refused, nothing written.
  EXPECT_THROW(copy_tile_rows(out, region, {12, 20, 2, 2}, tile(2, 2, 0)), lq::Panic);
  EXPECT_THROW(copy_tile_rows(out, region, {9, 20, 1, 1}, tile(1, 1, 0)), lq::Panic);
  // The rectangle fits, but one pixel needs 4 floats and the tile brings 8.
  EXPECT_THROW(copy_tile_rows(out, region, {10, 20, 1, 1}, tile(2, 1, 0)), lq::Panic);
  // The first refused tile overlapped this pixel and would have put 0 here.
  EXPECT_EQ(out.row(0)[8], 100.f);
}

}  // namespace
}  // namespace lq::app
