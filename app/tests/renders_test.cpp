// The editing renders driven directly: preview sources and their cache, the preview commands'
// bodies with the result cache, region and full-size renders in tiles.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <thread>

#include "lq/app/icc.h"
#include "lq/app/photo.h"
#include "lq/app/core/runtime.h"
#include "lq/app/render/renders.h"
#include "lq/core/pipeline.h"
#include "lq/core/tiles.h"
#include "lq/testing/images.h"
#include "own_process.h"

namespace lq::app {
namespace {

using lq::images::sample_ramps;

using lq::core::RgbaImage;
using lq::core::StepDto;

std::shared_ptr<Document> make_document(std::size_t w, std::size_t h, PhotoInfo info = {}) {
  auto source = sample_ramps(w, h, 211, 97, 12007);
  RgbaImage proxy = lq::core::source_to_long_side(source, 2048);
  return new_document(1, "a.jpg", "/photos/a.jpg", 16, std::move(info), std::move(source), std::move(proxy),
                      std::nullopt, 0);
}

std::uint32_t header(std::span<const std::uint8_t> reply, std::size_t at) {
  return std::uint32_t(reply[at]) | std::uint32_t(reply[at + 1]) << 8 | std::uint32_t(reply[at + 2]) << 16 |
         std::uint32_t(reply[at + 3]) << 24;
}

std::vector<StepDto> basic_edit(double exposure) {
  return {StepDto{"core.basic",
                  {{"exposure", exposure}, {"contrast", 20.0}, {"clarity", 25.0}, {"vibrance", 10.0}, {"glow", 15.0}},
                  1.0,
                  true},
          StepDto{"core.basic", {{"shadows", 30.0}, {"maskUseGradient", 1.0}}, 0.8, true}};
}

TEST(PreviewSource, WidthsAreClampedAndCachedPerWidth) {
  auto doc = make_document(300, 200);
  struct Case {
    std::size_t asked, key, width, height;
  } cases[] = {{0, 64, 64, 43}, {1, 64, 64, 43}, {63, 64, 64, 43}, {150, 150, 150, 100}, {10000, 8192, 300, 200}};
  for (const auto& c : cases) {
    const auto p = prepare_preview_source(*doc, *doc->source, doc->preview_cache, c.asked);
    EXPECT_EQ(p->image.width, c.width) << c.asked;
    EXPECT_EQ(p->image.height, c.height) << c.asked;
    EXPECT_EQ(doc->preview_cache.lock()->at(static_cast<std::uint32_t>(c.key)), p);
    // The linear picture is the decoding of exactly the 8-bit bytes.
    EXPECT_EQ(lq::core::image_from_srgb8(p->rgba8, p->image.width, p->image.height, 4).pixels, p->image.pixels);
  }
  // The same width again is the same shared source; two widths above the photo's hold equal pixels.
  const auto a = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 400);
  EXPECT_EQ(prepare_preview_source(*doc, *doc->source, doc->preview_cache, 400), a);
  const auto b = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 500);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->rgba8, b->rgba8);
  EXPECT_EQ(a->image.width, 300u);
  EXPECT_EQ(a->image.pixels, b->image.pixels);

  // With 9 widths cached, a tenth empties the map first.
  auto fresh = make_document(300, 200);
  for (std::size_t w = 100; w < 109; ++w) prepare_preview_source(*fresh, *fresh->source, fresh->preview_cache, w);
  EXPECT_EQ(fresh->preview_cache.lock()->size(), 9u);
  prepare_preview_source(*fresh, *fresh->source, fresh->preview_cache, 120);
  EXPECT_EQ(fresh->preview_cache.lock()->size(), 1u);
  EXPECT_TRUE(fresh->preview_cache.lock()->contains(120));
}

// A display transform from a wide-gamut working space to sRGB, as the photo's colour-profile
// handling leaves it.
SharedTransform wide_gamut_display_transform() {
  cmsCIExyY d65;
  cmsWhitePointFromTemp(&d65, 6504);
  cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE wide = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(wide, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
  cmsCloseProfile(wide);
  cmsCloseProfile(srgb);
  return std::make_shared<const ColourTransform>(t, ColourTransform::Layout::Rgba8);
}

TEST(PreviewSource, TheDisplayTransformChangesOnlyTheBytes) {
  PhotoInfo info;
  info.colour.display_transform = wide_gamut_display_transform();
  auto doc = make_document(120, 80, info);
  auto plain = make_document(120, 80);
  const auto p = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 120);
  const auto q = prepare_preview_source(*plain, *plain->source, plain->preview_cache, 120);
  EXPECT_EQ(p->image.pixels, q->image.pixels);
  EXPECT_NE(p->rgba8, q->rgba8);
  lq::Bytes expect = q->rgba8;
  convert_rgba8_chunks_parallel(expect, *info.colour.display_transform);
  EXPECT_EQ(p->rgba8, expect);

  // A rendered preview goes through the same transform after its encoding to 8 bits.
  testing::internal::CaptureStderr();
  auto shown = render_native_task(*doc, nullptr, nullptr, false, 120, basic_edit(0.3));
  auto rendered = render_native_task(*plain, nullptr, nullptr, false, 120, basic_edit(0.3));
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(shown && rendered);
  lq::Bytes converted(rendered->body.begin() + 8, rendered->body.end());
  convert_rgba8_chunks_parallel(converted, *info.colour.display_transform);
  EXPECT_EQ(std::vector<std::uint8_t>(shown->body.begin(), shown->body.begin() + 8),
            std::vector<std::uint8_t>(rendered->body.begin(), rendered->body.begin() + 8));
  EXPECT_EQ(std::vector<std::uint8_t>(shown->body.begin() + 8, shown->body.end()),
            std::vector<std::uint8_t>(converted.begin(), converted.end()));
}

TEST(PreviewRender, RawPixelReplyLayout) {
  const std::vector<std::uint8_t> px(24, 7);
  const auto reply = pack_pixels(3, 2, px);
  ASSERT_EQ(reply.size(), 32u);
  EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + 8),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(pack_pixels(0x01020304, 0, {}), (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST(PreviewRender, SmallPreviewsSkipTheCacheAndLargeOnesKeepIt) {
  // Thin strips keep the pictures small while their long side crosses the 600-pixel line.
  auto doc = make_document(1700, 12);
  const auto steps = basic_edit(0.3);

  testing::internal::CaptureStderr();
  auto small = render_native_task(*doc, nullptr, nullptr, false, 500, steps);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->figures);
  EXPECT_TRUE(doc->render_cache.lock()->empty());
  EXPECT_EQ(header(small->body, 0), 500u);
  EXPECT_EQ(header(small->body, 4), 4u);
  EXPECT_TRUE(log.starts_with("[render] preview 500×4: ")) << log;
  EXPECT_TRUE(log.ends_with(" ms (CPU)\n")) << log;

  // The answer is the engine's render of the preview source, encoded to 8 bits.
  const auto source = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 500);
  auto direct = lq::core::render_recipe(source->image, steps, {}, [](auto, auto, auto) {});
  const auto bytes = lq::core::image_to_8bit(*direct, 4);
  EXPECT_EQ(std::vector<std::uint8_t>(small->body.begin() + 8, small->body.end()),
            std::vector<std::uint8_t>(bytes.begin(), bytes.end()));

  for (std::uint32_t width : {1600u, 960u, 1600u}) {
    auto large = render_native_task(*doc, nullptr, nullptr, false, width, steps);
    ASSERT_TRUE(large);
    ASSERT_TRUE(large->figures);
    EXPECT_EQ(large->figures->long_side, width);
    EXPECT_GE(large->figures->ms, 1u);
    EXPECT_FALSE(large->figures->on_gpu);
  }
  {
    auto caches = doc->render_cache.lock();
    EXPECT_EQ(caches->size(), 2u);
    EXPECT_EQ(caches->at(1600)->source_key, "1600x11|maps false|gpu false");
    EXPECT_EQ(caches->at(1600)->last_keys.size(), 2u);
  }
  ASSERT_TRUE(render_native_task(*doc, nullptr, nullptr, false, 1200, steps));
  EXPECT_EQ(doc->render_cache.lock()->size(), 1u);
  EXPECT_TRUE(doc->render_cache.lock()->contains(1200));

  // Repeated changes of the last step match a plain render.
  for (double exposure : {0.1, 0.2, 0.4}) {
    auto edit = steps;
    edit[1].parameters["shadows"] = exposure * 100;
    auto cached = render_native_task(*doc, nullptr, nullptr, false, 1200, edit);
    const auto p = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 1200);
    auto plain = lq::core::render_recipe(p->image, edit, {}, [](auto, auto, auto) {});
    const auto expect = lq::core::image_to_8bit(*plain, 4);
    ASSERT_TRUE(cached);
    EXPECT_EQ(std::vector<std::uint8_t>(cached->body.begin() + 8, cached->body.end()),
              std::vector<std::uint8_t>(expect.begin(), expect.end()));
  }
  EXPECT_TRUE(doc->render_cache.lock()->at(1200)->snapshot);
}

TEST(PreviewRender, EmptyEditsUnsupportedStepsAndPoisonedCaches) {
  auto doc = make_document(700, 10);
  testing::internal::CaptureStderr();
  auto empty = render_native_task(*doc, nullptr, nullptr, false, 700, {});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(empty);
  const auto source = prepare_preview_source(*doc, *doc->source, doc->preview_cache, 700);
  EXPECT_EQ(std::vector<std::uint8_t>(empty->body.begin() + 8, empty->body.end()),
            std::vector<std::uint8_t>(source->rgba8.begin(), source->rgba8.end()));

  const std::vector<StepDto> unknown{StepDto{"filter.no-such", {}, 1.0, true}};
  testing::internal::CaptureStderr();
  for (std::uint32_t width : {700u, 300u}) {
    auto r = render_native_task(*doc, nullptr, nullptr, false, width, unknown);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Effect not available in the native engine yet: filter.no-such");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a failed render logs nothing

  try {
    auto lock = doc->render_cache.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = render_native_task(*doc, nullptr, nullptr, false, 700, basic_edit(0.2));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Internal state error");
}

TEST(PreviewRender, ConcurrentRendersOfOneDocumentGetTheirOwnPixels) {
  auto doc = make_document(900, 8);
  constexpr int kCalls = 12;
  std::vector<lq::Bytes> replies(kCalls);
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i)
    threads.emplace_back([&, i] {
      // Half go through the result cache (900 wide), half around it (400 wide).
      auto r = render_native_task(*doc, nullptr, nullptr, false, i % 2 ? 900 : 400, basic_edit(0.1 * i));
      if (r) replies[i] = std::move(r->body);
    });
  for (auto& t : threads) t.join();
  testing::internal::GetCapturedStderr();
  for (int i = 0; i < kCalls; ++i) {
    const auto p = prepare_preview_source(*doc, *doc->source, doc->preview_cache, i % 2 ? 900 : 400);
    auto plain = lq::core::render_recipe(p->image, basic_edit(0.1 * i), {}, [](auto, auto, auto) {});
    const auto expect = pack_pixels(p->image.width, p->image.height, lq::core::image_to_8bit(*plain, 4));
    EXPECT_EQ(replies[i], expect) << i;
  }
}

TEST(PreviewRender, PreviewPixelsAnswersTheUneditedPhoto) {
  auto doc = make_document(200, 100);
  const auto before = preview_pixels_task(*doc, 150, std::nullopt);
  EXPECT_EQ(preview_pixels_task(*doc, 150, true), before);
  EXPECT_EQ(preview_pixels_task(*doc, 150, false), before);
  EXPECT_EQ(header(before, 0), 150u);
  EXPECT_EQ(header(before, 4), 75u);
  const auto full = preview_pixels_task(*doc, 5000, false);
  EXPECT_EQ(header(full, 0), 200u);
  EXPECT_EQ(full.size(), 8u + 200 * 100 * 4);
}

TEST(RegionRender, KeysAreEqualExactlyWhenTheStepsAre) {
  StepDto a{"core.basic", {{"exposure", 0.5}, {"contrast", 10.0}}, 1.0, true};
  StepDto b{"core.basic", {{"contrast", 10.0}, {"exposure", 0.5}}, 1.0, true};
  EXPECT_EQ(region_key(std::vector{a}), region_key(std::vector{b}));
  auto differs = [&](auto change) {
    StepDto c = a;
    change(c);
    return region_key(std::vector{a}) != region_key(std::vector{c});
  };
  EXPECT_TRUE(differs([](StepDto& s) { s.enabled = false; }));
  EXPECT_TRUE(differs([](StepDto& s) { s.opacity = 0.9; }));
  EXPECT_TRUE(differs([](StepDto& s) { s.parameters["exposure"] = 0.5000000000000001; }));
  EXPECT_TRUE(differs([](StepDto& s) {
    s.parameters["contrast"] = -0.0;
    s.parameters["x"] = 0.0;
  }));
  EXPECT_TRUE(differs([](StepDto& s) { s.effect_id = "core.structure"; }));
  // Names cannot run into values or into each other.
  StepDto odd1{"core.basic", {{"a\",1]", 1.0}}, 1.0, true};
  StepDto odd2{"core.basic", {{"a", 1.0}}, 1.0, true};
  EXPECT_NE(region_key(std::vector{odd1}), region_key(std::vector{odd2}));
}

TEST(RegionRender, RectanglesAreClampedAndPreparationsReused) {
  auto doc = make_document(300, 200);
  const auto steps = basic_edit(0.25);
  struct Case {
    std::uint32_t x, y, w, h, ew, eh;
  } cases[] = {{10, 20, 50, 40, 50, 40}, {400, 0, 30, 30, 1, 30}, {0, 0, 0, 0, 1, 1}, {250, 190, 10000, 10000, 50, 10}};
  std::shared_ptr<PreparedRender> first;
  for (const auto& c : cases) {
    auto r = render_region_task(*doc, nullptr, false, c.x, c.y, c.w, c.h, steps);
    ASSERT_TRUE(r);
    EXPECT_EQ(header(*r, 0), c.ew);
    EXPECT_EQ(header(*r, 4), c.eh);
    EXPECT_EQ(r->size(), 8u + c.ew * c.eh * 4);
    auto slot = doc->region_prep.lock();
    ASSERT_TRUE(*slot);
    if (!first) first = (*slot)->second;
    EXPECT_EQ((*slot)->second, first);  // one preparation for one step list
  }
  auto changed = steps;
  changed[0].parameters["exposure"] = 0.3;
  ASSERT_TRUE(render_region_task(*doc, nullptr, false, 0, 0, 10, 10, changed));
  EXPECT_NE((*doc->region_prep.lock())->second, first);

  // The region's pixels are those of the whole picture rendered with the same preparation.
  auto region = render_region_task(*doc, nullptr, false, 40, 30, 120, 90, steps);
  ASSERT_TRUE(region);
  auto whole = lq::core::render_recipe(*doc->proxy, steps, lq::core::RenderContext{.full_size = true},
                                       [](auto, auto, auto) {});
  const auto crop = lq::core::image_to_8bit(lq::core::crop_image(*whole, 40, 30, 120, 90), 4);
  int worst = 0;
  for (std::size_t i = 0; i < crop.size(); ++i) worst = std::max(worst, std::abs(int(crop[i]) - int((*region)[8 + i])));
  EXPECT_LE(worst, 1);

  auto bad = render_region_task(*doc, nullptr, false, 0, 0, 10, 10,
                                std::vector{StepDto{"filter.no-such", {}, 1.0, true}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Effect not available in the native engine yet: filter.no-such");
}

// The program's end stops the runtime for good, so this runs in a process of its own, started
// fresh: once the end has begun, the preview and the full-size render (its record pass and its
// tiles) end cancelled rather than render on.
TEST(Renders, OnceTheProgramsEndHasBegunEveryRenderEndsCancelled) {
  if (test::own_process_role()) {
    auto doc = make_document(260, 170);
    // A filter step: the engine tests the flag before each one.
    const std::vector<StepDto> steps{StepDto{"filter.bw", {}, 1.0, true}};
    const auto prepared_before = prepare_render(*doc, steps, nullptr, false);
    if (!prepared_before) ::_exit(8);
    task_runtime().stop();
    int failed = 0;
    if (auto preview = render_native_task(*doc, nullptr, nullptr, false, 260, steps);
        preview || preview.error() != "Processing cancelled")
      failed |= 1;
    if (auto prepared = prepare_render(*doc, steps, nullptr, false);
        prepared || prepared.error() != "Processing cancelled")
      failed |= 2;
    const lq::core::PixelRect whole{0, 0, 260, 170};
    if (auto tiles = render_area(
            *doc, **prepared_before, whole, steps, [](lq::core::RenderedTile) {}, nullptr);
        tiles || tiles.error() != "Processing cancelled")
      failed |= 4;
    ::_exit(failed);
  }
  const auto child = test::start_own_process("renders-at-the-end");
  ASSERT_GT(child.pid, 0);
  // Its renders take milliseconds; the limit is only for a child that would render on for good.
  const auto status = test::wait_own_process(child.pid, std::chrono::seconds(120));
  ASSERT_TRUE(status) << "the renders did not end within 120 s";
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  // 1: the preview, 2: the record pass, 4: the tiles of the full-size render went on (8: the
  // preparation before the end failed).
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(FullSizeRender, TilesAreEncodedTo16BitsWithProgress) {
  auto doc = make_document(260, 170);
  const auto steps = basic_edit(-0.2);
  std::vector<std::string> stages;
  auto result = render_full_size(*doc, steps, nullptr, false,
                                 [&](std::string_view stage, std::size_t step, std::size_t count,
                                     std::string_view effect) {
                                   stages.push_back(fmt::format("{} {}/{} {}", stage, step, count, effect));
                                 });
  ASSERT_TRUE(result);
  EXPECT_EQ(stages, (std::vector<std::string>{"prepare 0/0 ", "render 1/1 "}));
  ASSERT_EQ(result->size(), 260u * 170 * 3);
  auto whole = lq::core::render_recipe(*doc->proxy, steps, lq::core::RenderContext{.full_size = true},
                                       [](auto, auto, auto) {});
  int worst = 0;
  for (std::size_t i = 0; i < 260u * 170; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(int(encode_srgb16(whole->pixels[i * 4 + c])) - int((*result)[i * 3 + c])));
  EXPECT_LE(worst, 1);

  // The silent job's progress file follows the stages.
  EXPECT_EQ(job_progress_fraction("prepare", 0, 0), 0.02);
  EXPECT_EQ(job_progress_fraction("render", 0, 0), 0.05);
  EXPECT_DOUBLE_EQ(job_progress_fraction("render", 3, 8), 0.05 + 0.85 * 3 / 8);
  EXPECT_DOUBLE_EQ(job_progress_fraction("render", 8, 8), 0.9);
  EXPECT_EQ(job_progress_fraction("Render", 8, 8), 0.02);

  stages.clear();
  auto bad = render_full_size(*doc, std::vector{StepDto{"filter.no-such", {}, 1.0, true}}, nullptr, false,
                              [&](std::string_view stage, auto, auto, auto) { stages.emplace_back(stage); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Effect not available in the native engine yet: filter.no-such");
  EXPECT_EQ(stages, (std::vector<std::string>{"prepare"}));
}

// An edit without an active step (none at all, or only switched off or at opacity 0) gives
// each source sample's linear value encoded again, as the tiles would, with the same progress
// and the rows reported done.
TEST(FullSizeRender, AnEditWithoutActiveStepsEncodesTheSourceValues) {
  auto doc = make_document(512, 131);
  const auto& linear = lq::core::srgb16_to_linear_table();
  std::vector<StepDto> off = basic_edit(0.4);
  off[0].enabled = false;
  off[1].opacity = 0.0;
  for (const auto& steps : {std::vector<StepDto>{}, off}) {
    std::vector<std::string> stages;
    lq::Samples16 out(512u * 131 * 3);
    std::vector<std::size_t> rows;
    auto done = render_full_size_into(
        *doc, steps, nullptr, false,
        [&](std::string_view stage, std::size_t step, std::size_t count, std::string_view) {
          stages.push_back(fmt::format("{} {}/{}", stage, step, count));
        },
        out, [&](std::size_t n) { rows.push_back(n); });
    ASSERT_TRUE(done) << steps.size();
    EXPECT_EQ(stages, (std::vector<std::string>{"prepare 0/0", "render 1/1"}));
    EXPECT_EQ(rows, (std::vector<std::size_t>{131}));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != encode_srgb16(linear[doc->source->pixels[i]]);
    EXPECT_EQ(wrong, 0u) << steps.size();
  }
}

// A step switched off or at opacity 0 beside an active one leaves the edit an edit: the photo is
// rendered by the active step, not written as it was.
TEST(FullSizeRender, AnInactiveStepBesideAnActiveOneStillEdits) {
  auto doc = make_document(96, 64);
  const StepDto active = basic_edit(0.4)[0];
  StepDto off = active, clear = active;
  off.enabled = false;
  clear.opacity = 0.0;
  struct Case {
    const char* what;
    std::vector<StepDto> steps;
    bool unedited;
  };
  const std::vector<Case> cases = {
      {"none", {}, true},
      {"switched off", {off}, true},
      {"opacity 0", {clear}, true},
      {"both inactive", {off, clear}, true},
      {"active", {active}, false},
      {"switched off, then active", {off, active}, false},
      {"active, then at opacity 0", {active, clear}, false},
      {"both inactive, then active", {off, clear, active}, false},
  };
  const auto render = [&](const std::vector<StepDto>& steps) {
    lq::Samples16 out(96u * 64 * 3);
    EXPECT_TRUE(render_full_size_into(
        *doc, steps, nullptr, false, [](auto, auto, auto, auto) {}, out, nullptr));
    return out;
  };
  const lq::Samples16 edited = render({active}), unedited = render({});
  ASSERT_NE(edited, unedited);
  for (const Case& c : cases) {
    EXPECT_EQ(leaves_photo_unedited(c.steps), c.unedited) << c.what;
    EXPECT_TRUE(render(c.steps) == (c.unedited ? unedited : edited)) << c.what;
  }
}

// An export that owns its decoded photo re-encodes it in place: over tiles in two rows and two
// columns, each sample's linear value encoded again as the tiles would, the tiles' progress, and
// each row of tiles reported done once both of its tiles are.
TEST(FullSizeRender, AnUneditedPhotoIsReencodedInPlace) {
  const std::size_t w = lq::core::kTileSize + 64, h = lq::core::kTileSize + 4;
  const lq::core::Rgb16Image source = sample_ramps(w, h, 211, 97, 12007);
  const auto& linear = lq::core::srgb16_to_linear_table();
  lq::core::Rgb16Image own = source;
  std::vector<std::string> tiles;
  std::vector<std::size_t> rows;
  render_unedited_in_place(
      own, [&](std::size_t n, std::size_t total) { tiles.push_back(fmt::format("{}/{}", n, total)); },
      [&](std::size_t n) { rows.push_back(n); });
  EXPECT_EQ(tiles, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4"}));
  EXPECT_EQ(rows, (std::vector<std::size_t>{lq::core::kTileSize, h}));
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < own.pixels.size(); ++i) wrong += own.pixels[i] != encode_srgb16(linear[source.pixels[i]]);
  EXPECT_EQ(wrong, 0u);
}

// A second full-size render of the same steps replays the stored record pass: the same samples
// as a document that records afresh, and the stored preparation is the one the region renders use.
TEST(FullSizeRender, TheRecordPassIsKeptForTheSameSteps) {
  auto doc = make_document(260, 170);
  const auto steps = basic_edit(0.15);
  const auto ignore = [](auto, auto, auto, auto) {};
  auto first = render_full_size(*doc, steps, nullptr, false, ignore);
  ASSERT_TRUE(first);
  std::shared_ptr<PreparedRender> kept;
  {
    auto slot = doc->region_prep.lock();
    ASSERT_TRUE(*slot);
    EXPECT_EQ((*slot)->first, region_key(steps));
    kept = (*slot)->second;
  }
  auto again = render_full_size(*doc, steps, nullptr, false, ignore);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *first);
  ASSERT_TRUE(render_region_task(*doc, nullptr, false, 10, 10, 40, 40, steps));
  EXPECT_EQ((*doc->region_prep.lock())->second, kept);

  auto fresh = render_full_size(*copy_document(*doc), steps, nullptr, false, ignore);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*fresh == *first);

  auto changed = steps;
  changed[0].parameters["exposure"] = 0.4;
  auto other = render_full_size(*doc, changed, nullptr, false, ignore);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other == *first);
  EXPECT_NE((*doc->region_prep.lock())->second, kept);
}

}  // namespace
}  // namespace lq::app
