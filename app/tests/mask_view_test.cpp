// A step's mask view is the screen's alone: previews and region renders draw it, while every
// writer of a file (export, batch, send-back, silent replay) writes the edit, whatever mask view
// its steps carry, an edit recorded by an earlier build included.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lq/app/dispatch/dispatch.h"
#include "lq/app/host/job_file.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/photo.h"
#include "lq/app/start/app_start.h"
#include "job_folder.h"
#include "recording.h"
#include "temp_folder.h"

namespace lq::app {
namespace {
namespace fs = std::filesystem;
using test::call;
using test::json_arg;
using test::Reply;

// An ellipse-masked brightening and a half-strength contrast, as the page sends the stack.
const Json kEdit = Json::parse(R"([
  {"effectId":"core.basic","enabled":true,"opacity":1,"parameters":{"exposure":1,"maskUseEllipse":1}},
  {"effectId":"core.basic","enabled":true,"opacity":0.5,"parameters":{"contrast":40,"saturation":-20}}])");

// The stack as the preview renders it while a mask is shown: the viewed stack step's copy
// carrying "maskView", or an area step showing its mask put before the stack.
Json with_stack_step_viewed() {
  Json steps = kEdit;
  steps[0]["parameters"]["maskView"] = 1;
  return steps;
}

Json with_area_viewed() {
  Json steps = Json::array({Json::parse(R"({"effectId":"core.basic","enabled":true,"opacity":1,
      "parameters":{"areaOutside":0,"maskUseEllipse":1,"maskX":30,"maskView":true}})")});
  for (const Json& s : kEdit) steps.push_back(s);
  return steps;
}

// The steps as a recorded edit holds them.
Json recorded_edit(const Json& steps) {
  Json effects = Json::array();
  for (const Json& s : steps)
    effects.push_back(
        {{"effect", s["effectId"]}, {"enabled", s["enabled"]}, {"opacity", s["opacity"]}, {"params", s["parameters"]}});
  return {{"schemaVersion", 1}, {"id", "lumaquill-filter-edit"}, {"effects", effects}};
}

std::shared_ptr<ProgressSender> quiet_channel(std::uint64_t) {
  return std::make_shared<test::RecordingSender>(std::make_shared<test::Events>());
}

// A writer writes the photo of a fresh folder `dir` with the edit `steps` to dir/output.tif and
// answers what went wrong (empty when it wrote).
using Writer = std::function<std::string(const fs::path& dir, const Json& steps)>;

// Opens `photo` with the command `open`, then calls `write` with `args`: what went wrong, or
// empty when both answered.
std::string open_and_write(const fs::path& photo, const char* open, const char* write, const std::string& args,
                           ChannelResolver channels = nullptr) {
  auto state = new_app_state();
  const Reply opened = call(*state, open, R"({"path":)" + json_arg(photo.string()) + "}");
  if (opened.kind != Reply::Json) return opened.text;
  const Reply wrote = call(*state, write, args, std::move(channels));
  return wrote.kind == Reply::Json ? "" : wrote.text;
}

std::string export_photo(const fs::path& dir, const Json& steps) {
  test::make_photo(dir / "p.tif");
  return open_and_write(dir / "p.tif", "open_image", "export_image",
                        R"({"path":)" + json_arg((dir / "output.tif").string()) + R"(,"steps":)" + steps.dump() +
                            R"(,"onProgress":"__CHANNEL__:1"})",
                        quiet_channel);
}

std::string batch_photo(const fs::path& dir, const Json& steps) {
  test::make_photo(dir / "p.tif");
  return open_and_write(dir / "p.tif", "batch_open", "batch_save",
                        R"({"output":)" + json_arg((dir / "output.tif").string()) + R"(,"steps":)" + steps.dump() +
                            "}");
}

std::string send_back(const fs::path& dir, const Json& steps) {
  return open_and_write(test::make_job(dir, ""), "open_image", "return_result",
                        R"({"steps":)" + steps.dump() + R"(,"layer":"L","edit":)" +
                            json_arg(recorded_edit(steps).dump()) + R"(,"onProgress":"__CHANNEL__:1"})",
                        quiet_channel);
}

std::string silent_replay(const fs::path& dir, const Json& steps) {
  auto job = read_job_file(test::make_job(dir, R"("silent":true,"preset":)" + recorded_edit(steps).dump()));
  if (!job) return job.error();
  testing::internal::CaptureStderr();
  const int code = run_silent_job(*job, std::chrono::steady_clock::now());
  const std::string log = testing::internal::GetCapturedStderr();
  return code == 0 ? "" : log;
}

// The 16-bit samples `write` puts in the file for `steps`.
lq::Samples16 written(const Writer& write, const Json& steps) {
  test::TempFolder tmp;
  const fs::path dir = fs::canonical(tmp.path());
  const std::string failed = write(dir, steps);
  EXPECT_EQ(failed, "");
  auto photo = read_photo((dir / "output.tif").string());
  EXPECT_TRUE(photo) << (photo ? "" : photo.error());
  return photo ? photo->image.pixels : lq::Samples16{};
}

TEST(MaskView, EveryWriterWritesTheEditWhateverMaskViewItsStepsCarry) {
  const std::pair<const char*, Writer> writers[] = {{"export", export_photo},
                                                    {"batch", batch_photo},
                                                    {"send-back", send_back},
                                                    {"silent replay", silent_replay}};
  const std::pair<const char*, Json> views[] = {{"stack step viewed", with_stack_step_viewed()},
                                                {"area viewed", with_area_viewed()}};
  for (const auto& [writer, write] : writers) {
    SCOPED_TRACE(writer);
    const auto edit = written(write, kEdit);
    ASSERT_FALSE(edit.empty());
    for (const auto& [view, steps] : views) {
      const auto viewed = written(write, steps);
      EXPECT_TRUE(viewed == edit) << view;
    }
  }
}

// The raw pixel reply's RGBA bytes: whether every pixel is grey.
bool all_grey(const Reply& r) {
  if (r.kind != Reply::Bytes || r.bytes.size() <= 8) return false;
  for (std::size_t i = 8; i + 3 < r.bytes.size(); i += 4)
    if (r.bytes[i] != r.bytes[i + 1] || r.bytes[i] != r.bytes[i + 2]) return false;
  return true;
}

TEST(MaskView, PreviewsAndRegionsShowTheMask) {
  test::TempFolder tmp;
  test::make_photo(tmp / "p.tif");
  auto state = new_app_state();
  ASSERT_EQ(call(*state, "open_image", R"({"path":)" + json_arg((tmp / "p.tif").string()) + "}").kind, Reply::Json);
  const auto preview = [&](const Json& steps) {
    return call(*state, "render_native", R"({"width":64,"steps":)" + steps.dump() + "}");
  };
  const auto region = [&](const Json& steps) {
    return call(*state, "render_region", R"({"x":0,"y":0,"width":40,"height":30,"steps":)" + steps.dump() + "}");
  };
  for (const auto& render : {std::function<Reply(const Json&)>(preview), std::function<Reply(const Json&)>(region)}) {
    const Reply edit = render(kEdit);
    ASSERT_EQ(edit.kind, Reply::Bytes) << edit.text;
    EXPECT_FALSE(all_grey(edit));
    for (const Json& steps : {with_stack_step_viewed(), with_area_viewed()}) {
      const Reply mask = render(steps);
      EXPECT_TRUE(all_grey(mask)) << steps.dump();
      EXPECT_EQ(mask.bytes.size(), edit.bytes.size());
    }
  }
}

}  // namespace
}  // namespace lq::app
