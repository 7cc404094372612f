// What every kernel of the light, colour, landscape and monochrome families must hold: hostile
// parameters and pixels give finite output in 0..1, a region renders like the same pixels of
// the whole picture, a tiled render with the proxy equal to the picture matches the whole
// render, and neutral settings leave the picture as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/filters.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"

namespace lq::core {
namespace {

const char* const kIds[] = {"filter.center-focus",    "filter.graduated-nd",
                            "filter.corner-fix",      "filter.graduated-color",
                            "filter.split-tone",      "filter.color-accent",
                            "filter.cast-remover",    "filter.cross-process",
                            "filter.color-grading",   "filter.green-harmony",
                            "filter.sky-enhance",     "filter.atmosphere",
                            "filter.light-pollution", "filter.bw",
                            "filter.sepia",           "filter.duotone",
                            "filter.old-photo"};

// Kernels whose result depends on the whole picture (a statistic or a blur).
bool reads_whole_picture(std::string_view id) {
  return id == "filter.cast-remover" || id == "filter.sky-enhance" || id == "filter.atmosphere" ||
         id == "filter.light-pollution";
}

// Colours of every hue and brightness, some above 1, a bright sky at the top.
RgbaImage scene(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double t = double(x) / double(std::max<std::size_t>(w, 2) - 1);
      const double s = double(y) / double(std::max<std::size_t>(h, 2) - 1);
      p[0] = float(0.5 + 0.45 * std::sin(t * 11.0 + s * 3.0));
      p[1] = float(0.45 + 0.4 * std::cos(t * 7.0 - s * 5.0));
      p[2] = float(s < 0.3 ? 0.9 : double((x * 7 + y * 13) % 23) / 22.0 * 1.2);
      p[3] = float(0.6 + 0.4 * t);
    }
  return img;
}

void expect_unit_range(const RgbaImage& img, const std::string& what) {
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    const float v = img.pixels[i];
    if (!(std::isfinite(v) && v >= 0.0f && v <= 1.0f)) {
      ADD_FAILURE() << what << ": value " << v << " at " << i;
      return;
    }
  }
}

float max_difference(std::span<const float> a, std::span<const float> b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

TEST(FilterFamilies, AreNativeAndRegistered) {
  for (const char* id : kIds) {
    EXPECT_TRUE(is_native_filter(id)) << id;
    EXPECT_TRUE(is_supported(id)) << id;
  }
}

TEST(FilterFamilies, HostileParametersGiveFiniteUnitOutput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RgbaImage image = scene(14, 10);
  for (const char* id : kIds) {
    const std::span<const FilterParamDef> rows = *filter_parameter_defs(id);
    for (const FilterParamDef& row : rows) {
      for (double v :
           {row.min, row.max, row.min - 1.0, row.max + 1.0, row.max * 1000.0, nan, inf, -inf, 1e308, -1e308}) {
        const auto out = run_filter_step(id, image, {{std::string(row.name), v}}, {});
        ASSERT_TRUE(out.has_value()) << id;
        expect_unit_range(*out, std::string(id) + " " + std::string(row.name) + "=" + std::to_string(v));
      }
    }
  }
}

TEST(FilterFamilies, HostilePixelsAndThinPicturesGiveFiniteUnitOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RgbaImage hostile = scene(12, 9);
  const float bad[] = {nan, inf, -inf, 3.0e38f, -2.0f, 0.0f, 7.0f};
  for (std::size_t i = 0; i < hostile.pixels.size(); i += 5) hostile.pixels[i] = bad[(i / 5) % std::size(bad)];
  RgbaImage all_bad = scene(6, 4);
  for (std::size_t i = 0; i < all_bad.pixels.size(); ++i) all_bad.pixels[i] = bad[i % 3];
  for (const char* id : kIds) {
    for (const RgbaImage* img : {&hostile, &all_bad}) {
      const auto out = run_filter_step(id, *img, {}, {});
      ASSERT_TRUE(out.has_value()) << id;
      expect_unit_range(*out, std::string(id) + " on hostile pixels");
    }
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{1, 9}, {9, 1}, {1, 1}}) {
      const auto out = run_filter_step(id, scene(w, h), {}, {});
      ASSERT_TRUE(out.has_value()) << id;
      expect_unit_range(*out, std::string(id) + " " + std::to_string(w) + "x" + std::to_string(h));
    }
  }
}

TEST(FilterFamilies, RegionRendersTheSamePixelsAsTheWholePicture) {
  const RgbaImage picture = scene(40, 30);
  const PixelRect area{11, 7, 17, 13};
  RenderContext region;
  region.region = Region{picture.width, picture.height, area.x, area.y};
  for (const char* id : kIds) {
    if (reads_whole_picture(id)) continue;  // covered by the tiled render below
    const auto whole = run_filter_step(id, picture, {}, {});
    const auto part = run_filter_step(id, crop_image(picture, area.x, area.y, area.width, area.height), {}, region);
    ASSERT_TRUE(whole && part) << id;
    const RgbaImage expected = crop_image(*whole, area.x, area.y, area.width, area.height);
    EXPECT_EQ(std::memcmp(part->pixels.data(), expected.pixels.data(), expected.pixels.size() * sizeof(float)), 0)
        << id;
  }
}

// Long enough for the blurs of sky enhance (0.02 L) and atmosphere (0.012 L) to be recorded
// on the proxy and replayed in the tiles.
TEST(FilterFamilies, TiledRenderWithTheProxyAsThePictureMatchesTheWholeRender) {
  const RgbaImage picture = scene(5600, 6);
  for (const char* id : kIds) {
    const std::vector<StepDto> steps{StepDto{id, {}, 1.0, true}};
    const auto whole = render_recipe(picture, steps, RenderContext{.full_size = true}, nullptr);
    ASSERT_TRUE(whole) << id;
    const auto tiled = testing::render_tiled_whole(picture, picture, steps);
    ASSERT_TRUE(tiled) << id;
    EXPECT_GT(tiled->tiles, 1u);
    EXPECT_LE(max_difference(tiled->image.pixels, whole->pixels), 1e-5f) << id;
  }
}

// Settings under which a kernel changes nothing but the gamma round trip and the clamps.
struct NeutralCase {
  const char* id;
  ParamMap params;
  float tolerance;  // 0: bit for bit
};

TEST(FilterFamilies, NeutralSettingsLeaveThePicture) {
  // Channels kept at most 0.85, so the soft knee of the light filters stays out of the way.
  RgbaImage picture = scene(24, 18);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = std::min(picture.pixels[i], i % 4 == 3 ? 1.0f : 0.85f);
  // clang-format off
  const NeutralCase cases[] = {
      {"filter.center-focus", {{"centerBrightness", 0}, {"borderBrightness", 0}}, 0.0f},
      {"filter.graduated-nd", {{"top", 0}, {"bottom", 0}}, 0.0f},
      {"filter.corner-fix", {{"amount", 0}}, 0.0f},
      {"filter.graduated-color", {{"strength", 0}}, 2e-5f},
      {"filter.graduated-color", {{"color", 0}, {"strength", 100}}, -1.0f},  // not neutral: a control
      {"filter.split-tone", {{"highlightSat", 0}, {"shadowSat", 0}}, 2e-5f},
      {"filter.color-accent", {{"desaturate", 0}, {"boost", 0}}, 2e-5f},
      {"filter.cast-remover", {{"strength", 0}}, 2e-5f},
      {"filter.cross-process", {{"strength", 0}, {"variant", 2}}, 2e-5f},
      {"filter.color-grading", {{"shadowSat", 0}, {"highlightSat", 0}}, 2e-5f},
      {"filter.green-harmony", {{"strength", 0}}, 2e-5f},
      {"filter.sky-enhance", {{"exposure", 0}, {"recover", 0}, {"clouds", 0}, {"dehaze", 0}, {"saturation", 0}}, 2e-5f},
      {"filter.atmosphere", {{"punch", 0}, {"nearColor", 0}, {"haze", 0}, {"coolness", 0}}, 2e-5f},
      {"filter.light-pollution", {{"strength", 0}}, 0.0f},
  };
  // clang-format on
  for (const NeutralCase& c : cases) {
    const auto out = run_filter_step(c.id, picture, c.params, {});
    ASSERT_TRUE(out) << c.id;
    const float diff = max_difference(out->pixels, picture.pixels);
    if (c.tolerance < 0.0f) EXPECT_GT(diff, 0.01f) << c.id;
    else EXPECT_LE(diff, c.tolerance) << c.id;
  }
}

}  // namespace
}  // namespace lq::core
