// Fixed edits on fixed pictures, rendered whole and in tiles, pinned by a checksum of the
// output's bits: any change of buffer handling, ordering or vector code that moves a single
// bit shows here. Each picture is rendered twice in a row, so the second render runs on
// reused, dirty buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "lq/core/basic.h"
#include "lq/core/cache.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/simd_levels.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

std::uint64_t checksum(const RgbaImage& img) { return testing::bits_checksum(img.pixels); }

// A named core.basic edit and the checksum of its result.
struct PinnedEdit {
  const char* what;
  ParamMap params;
  std::uint64_t expected;
};

TEST(RenderChecksum, FixedEditsKeepTheirBitsWholeAndTiled) {
  const auto steps = testing::two_basic_steps();
  struct Case {
    std::size_t w, h;
    bool tiled;
    std::uint64_t expected;
  };
  // The 512-pixel square is 4 MiB of pixels, the size from which buffers are pooled.
  const Case cases[] = {{512, 512, false, 0x3c69dc2106e3c187ull}, {2400, 24, true, 0xf35fcff331cfb44dull}};
  for (const Case& c : cases) {
    const RgbaImage picture = testing::textured_picture(c.w, c.h);
    for (int run = 0; run < 2; ++run) {
      std::uint64_t sum = 0;
      if (c.tiled) {
        const auto out = testing::render_tiled_whole(picture, picture, steps);
        ASSERT_TRUE(out);
        sum = checksum(out->image);
      } else {
        auto out = render_recipe(picture, steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
        ASSERT_TRUE(out);
        sum = checksum(*out);
      }
      EXPECT_EQ(sum, c.expected) << c.w << "x" << c.h << " run " << run << std::hex << " got 0x" << sum;
    }
  }
}

// The pinned edits of core.basic and structure below run at each vector level.
class RenderChecksumAtLevel : public testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(RenderChecksumAtLevel);

// core.basic on its own over the light stage's other roads: white balance before the gains,
// and gains without the highlight roll-off (exposure down, no temperature), each with the dark
// plane of dehaze.
TEST_P(RenderChecksumAtLevel, LightStageRoadsKeepTheirBits) {
  const PinnedEdit cases[] = {
      {"white balance",
       {{"wbTemperature", 25.0}, {"wbTint", -8.0}, {"exposure", 0.4}, {"highlights", 30.0}, {"dehaze", 15.0}},
       0xb46c28c886c9cc4bull},
      {"no roll-off",
       {{"exposure", -0.3}, {"contrast", 10.0}, {"dehaze", -20.0}, {"clarity", -15.0}},
       0xca2aa24f9d07a8a4ull},
  };
  const RgbaImage picture = testing::textured_picture(300, 200);
  for (const PinnedEdit& c : cases) {
    auto out = apply_basic(picture, c.params, RenderContext{.full_size = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(checksum(*out), c.expected) << c.what << std::hex << " got 0x" << checksum(*out);
  }
}

// The textured picture with values no photo holds in a few places: not a number, infinities,
// negatives, values above 1, a huge one, a subnormal, and an alpha that is not a number.
RgbaImage hostile_picture(std::size_t w, std::size_t h) {
  RgbaImage img = testing::textured_picture(w, h);
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY, -0.5f, 3.0f, 1e30f, 1e-40f, 0.0f, -0.0f, 1.0f};
  const std::size_t n = sizeof odd / sizeof odd[0];
  for (std::size_t i = 0; i < 4 * n; ++i) {
    float* p = img.row((i * 7) % h) + ((i * 131) % w) * 4;
    p[i % 3] = odd[i % n];
    if (i % 5 == 0) p[(i + 1) % 3] = odd[(i + 3) % n];
    if (i % 11 == 0) p[3] = std::nanf("");
  }
  return img;
}

// core.basic edits that need no blurred plane (no shadows, highlights, clarity, texture, dehaze
// nor glow): the light, tone and colour stages of every road they take, on a picture with
// hostile values, whole and in tiles. No statistics are measured, so the tiles give the whole
// picture's bits.
TEST_P(RenderChecksumAtLevel, EditsWithoutBlursKeepTheirBitsWholeAndTiled) {
  // clang-format off
  const PinnedEdit cases[] = {
      {"exposure alone", {{"exposure", 0.45}}, 0x101eab45b56a3a1full},
      {"roll-off, tone and curve",
       {{"exposure", 1.3}, {"contrast", 35.0}, {"whites", 40.0}, {"blacks", -25.0}, {"fade", 20.0},
        {"curveShadows", 15.0}, {"curveHighlights", -10.0}},
       0xb6332b176d624c01ull},
      {"white balance, vibrance down",
       {{"wbTemperature", -30.0}, {"wbTint", 12.0}, {"exposure", -0.3}, {"saturation", -20.0}, {"vibrance", -35.0}},
       0xe37b336a760f0690ull},
      {"mixer, vignette, grain",
       {{"vibrance", 40.0}, {"hue_orange", -30.0}, {"sat_blue", 25.0}, {"lum_green", 20.0}, {"hue_magenta", 60.0},
        {"vignette", -30.0}, {"vignetteRoundness", 40.0}, {"vignetteFeather", 30.0}, {"vignetteHighlights", 50.0},
        {"grain", 25.0}, {"grainSize", 40.0}},
       0xee0f71a6e880075ull},
      {"lightening vignette, square corners",
       {{"exposure", 0.2}, {"vignette", 35.0}, {"vignetteRoundness", -60.0}, {"vignetteMidpoint", 30.0}},
       0x356a37847de58429ull},
  };
  // clang-format on
  const RgbaImage picture = hostile_picture(2400, 24);
  for (const PinnedEdit& c : cases) {
    const std::vector<StepDto> steps = {StepDto{"core.basic", c.params, 1.0, true}};
    auto whole = render_recipe(picture, steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
    ASSERT_TRUE(whole) << c.what;
    const auto tiled = testing::render_tiled_whole(picture, picture, steps);
    ASSERT_TRUE(tiled) << c.what;
    EXPECT_EQ(checksum(*whole), c.expected) << c.what << std::hex << " got 0x" << checksum(*whole);
    EXPECT_EQ(checksum(tiled->image), checksum(*whole)) << c.what << " in tiles";
  }
  // A vibrance that is not a number reaches the stages only when core.basic is called directly.
  const BasicParams odd = {{"exposure", 0.1}, {"vibrance", std::nan("")}, {"saturation", 15.0}};
  auto out = apply_basic(picture, odd, RenderContext{.full_size = true});
  ASSERT_TRUE(out);
  EXPECT_EQ(checksum(*out), 0x2c59d2353e4b2ad9ull)
      << "vibrance not a number" << std::hex << " got 0x" << checksum(*out);
}

// The page's starting edit (exposure, then the natural structure) and a detail boost, on a
// picture with hostile values: as a preview (previews take smaller radii) and at full size,
// whole and in tiles. Structure measures nothing on the whole picture, so the tiles give the
// whole picture's bits.
TEST_P(RenderChecksumAtLevel, StructureKeepsItsBitsWholeAndTiled) {
  const ParamMap natural = {{"structure", 30.0},           {"fineDetail", 18.0},      {"mediumDetail", 32.0},
                            {"largeDetail", 12.0},         {"strength", 68.0},        {"haloProtection", 78.0},
                            {"highlightProtection", 55.0}, {"shadowProtection", 62.0}};
  struct Case {
    const char* what;
    std::vector<StepDto> steps;
    std::uint64_t preview, full_size;
  };
  const Case cases[] = {
      {"starting edit",
       {StepDto{"core.basic", {{"exposure", 0.45}}, 1.0, true}, StepDto{"core.structure", natural, 1.0, true}},
       0xa00e3f036e7d1377ull,
       0x3d78241deef7073cull},
      {"detail boost at 70 %",
       {StepDto{"filter.detail-boost", {{"amount", 60.0}, {"fine", 40.0}}, 0.7, true}},
       0x824596913a7bff4cull,
       0xe3f850ba0e60fcacull},
  };
  const RgbaImage picture = hostile_picture(2400, 24);
  for (const Case& c : cases) {
    auto preview = render_recipe(picture, c.steps, RenderContext{}, [](auto, auto, auto) {});
    ASSERT_TRUE(preview) << c.what;
    EXPECT_EQ(checksum(*preview), c.preview) << c.what << std::hex << " preview got 0x" << checksum(*preview);
    auto whole = render_recipe(picture, c.steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
    ASSERT_TRUE(whole) << c.what;
    EXPECT_EQ(checksum(*whole), c.full_size) << c.what << std::hex << " full size got 0x" << checksum(*whole);
    const auto tiled = testing::render_tiled_whole(picture, picture, c.steps);
    ASSERT_TRUE(tiled) << c.what;
    EXPECT_EQ(checksum(tiled->image), checksum(*whole)) << c.what << " in tiles";
  }
}

// Local contrast, plain, with its tones protected and with its halo guard, on a picture with
// hostile values: its row kernel runs in vectors at each level.
TEST_P(RenderChecksumAtLevel, LocalContrastKeepsItsBits) {
  const PinnedEdit cases[] = {
      {"amount", {{"amount", 70.0}, {"radius", 20.0}, {"protectTones", 0.0}}, 0x97f823f3d3f7cb2ull},
      {"tones protected", {{"amount", -40.0}, {"radius", 5.0}, {"protectTones", 80.0}}, 0x1c4738f149ce8c54ull},
      {"halo guard", {{"amount", 100.0}, {"radius", 50.0}, {"haloGuard", 60.0}}, 0x6944290970ab870dull},
  };
  const RgbaImage picture = hostile_picture(2400, 24);
  for (const PinnedEdit& c : cases) {
    const std::vector<StepDto> steps = {StepDto{"filter.local-contrast", c.params, 1.0, true}};
    auto out = render_recipe(picture, steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(checksum(*out), c.expected) << c.what << std::hex << " got 0x" << checksum(*out);
  }
}

// A slider moved through the preview's result cache: each render, whether it starts from the
// cached source or from a snapshot, and whether its first step is plain, blended, masked or
// identity, gives the plain render's bits, pinned, and leaves the source as it was.
TEST(RenderChecksum, CachedRendersGiveThePlainRendersBits) {
  const ParamMap natural = {{"structure", 30.0}, {"fineDetail", 18.0}, {"mediumDetail", 32.0}, {"strength", 68.0}};
  const auto edit = [&](ParamMap basic, double opacity, double strength) {
    ParamMap structure = natural;
    structure["strength"] = strength;
    return std::vector<StepDto>{StepDto{"core.basic", std::move(basic), opacity, true},
                                StepDto{"core.structure", structure, 1.0, true}};
  };
  const ParamMap ellipse = {{"exposure", 0.4}, {"vibrance", 20.0}, {"maskUseEllipse", 1.0}, {"maskX", 40.0},
                            {"maskY", 50.0},   {"maskW", 50.0},    {"maskH", 80.0},         {"maskFeather", 30.0}};
  struct Case {
    const char* what;
    std::vector<StepDto> steps;
    std::uint64_t pinned;
  };
  const Case cases[] = {
      {"from the source", edit({{"exposure", 0.3}}, 1.0, 68.0), 0xdfa355748991e56full},
      {"exposure moved", edit({{"exposure", 0.4}}, 1.0, 68.0), 0x426555f32569ffa4ull},
      {"structure moved, snapshot taken", edit({{"exposure", 0.4}}, 1.0, 50.0), 0xfa250f41b331a77ull},
      {"structure moved again, from the snapshot", edit({{"exposure", 0.4}}, 1.0, 40.0), 0xa65f39eee00665d6ull},
      {"blended first step", edit({{"exposure", 0.4}, {"saturation", -30.0}}, 0.6, 40.0), 0xba42476c584448aull},
      {"masked first step", edit(ellipse, 1.0, 40.0), 0x8067057736d8f961ull},
      {"identity first step", edit({{"exposure", 0.0}}, 1.0, 40.0), 0x2c05c54348fbece0ull},
  };
  const RgbaImage source = hostile_picture(700, 40);
  const std::uint64_t source_sum = checksum(source);
  RenderCache cache;
  for (const Case& c : cases) {
    auto cached = render_recipe_cached(source, c.steps, RenderContext{}, cache, "700x40|maps false|gpu false");
    ASSERT_TRUE(cached) << c.what;
    auto plain = render_recipe(copy_image(source), c.steps, RenderContext{}, [](auto, auto, auto) {});
    ASSERT_TRUE(plain) << c.what;
    EXPECT_EQ(checksum(*cached), checksum(*plain)) << c.what;
    EXPECT_EQ(checksum(*plain), c.pinned) << c.what << std::hex << " got 0x" << checksum(*plain);
    EXPECT_EQ(checksum(source), source_sum) << c.what << ": the source changed";
  }
}

}  // namespace
}  // namespace lq::core
