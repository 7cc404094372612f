#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "lq/core/adjust/light_zones.h"
#include "lq/core/filters/catalog.h"
#include "lq/core/filters.h"
#include "lq/core/gamma.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;

// Runs the filter with the step's values resolved as the dispatch resolves them.
RgbaImage zones(const RgbaImage& img, ParamMap values, RenderContext ctx = {}) {
  const auto out = run_filter_step("filter.light-zones", img, values, ctx);
  EXPECT_TRUE(out.has_value());
  return out ? *out : img;
}

const float* at(const RgbaImage& img, std::size_t x, std::size_t y) { return img.row(y) + 4 * x; }

TEST(LightZones, TheParameterTable) {
  const auto rows = zone_parameter_defs();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].name, "z0On");
  EXPECT_EQ(rows[0].def, 1.0);
  EXPECT_EQ(rows[9].name, "z0Exposure");
  EXPECT_EQ(rows[9].def, 0.5);
  EXPECT_EQ(rows[20].name, "z1On");
  EXPECT_EQ(rows[20].def, 0.0);
  EXPECT_EQ(rows[29].def, 0.0);
  EXPECT_EQ(rows[67].name, "z3Feather");
  EXPECT_EQ(rows[199].name, "z9Color");
  EXPECT_TRUE(is_supported("filter.light-zones"));
}

TEST(LightZones, DefaultZoneBrightensTheCentreByHalfAStop) {
  const RgbaImage img = flat(101, 61, 0.2f);
  const RgbaImage out = zones(img, {});
  // At the centre the weight is 1: half a stop in linear light (within the gamma tables).
  EXPECT_NEAR(at(out, 50, 30)[0], 0.2 * std::sqrt(2.0), 2e-4);
  EXPECT_EQ(at(out, 50, 30)[3], 1.0f);
  // The ellipse's semi-axes are a quarter of width and height: outside it nothing changes.
  EXPECT_EQ(at(out, 10, 30)[0], 0.2f);
  EXPECT_EQ(at(out, 50, 5)[0], 0.2f);
  EXPECT_EQ(at(out, 0, 0)[0], 0.2f);
  // Inside the feathered edge the change fades: less than at the centre, more than none.
  const float mid = at(out, 50 + 19, 30)[0];
  EXPECT_GT(mid, 0.2f);
  EXPECT_LT(mid, at(out, 50, 30)[0]);
}

TEST(LightZones, NoZoneOnlyClamps) {
  RgbaImage img = flat(8, 6, 0.4f);
  img.pixels[0] = 1.5f;
  img.pixels[1] = std::numeric_limits<float>::quiet_NaN();
  img.pixels[3] = -2.0f;
  const RgbaImage out = zones(img, {{"z0On", 0.0}});
  EXPECT_EQ(out.pixels[0], 1.0f);
  EXPECT_EQ(out.pixels[1], 0.0f);
  EXPECT_EQ(out.pixels[3], 0.0f);
  for (std::size_t i = 4; i < out.pixels.size(); ++i) ASSERT_EQ(out.pixels[i], img.pixels[i]);
  // A hidden zone counts as none.
  EXPECT_EQ(zones(flat(8, 6, 0.4f), {{"z0Hide", 1.0}}).pixels, flat(8, 6, 0.4f).pixels);
}

TEST(LightZones, OverlapsAddInversionAndHardEdges) {
  const RgbaImage img = flat(81, 81, 0.05f);
  // Two identical zones of one stop each: two stops where both weigh 1.
  const RgbaImage two = zones(img, {{"z0Exposure", 1.0}, {"z1On", 1.0}, {"z1Exposure", 1.0}});
  EXPECT_NEAR(at(two, 40, 40)[1], 0.2, 2e-4);
  // Inverted: untouched at the centre, brightened far outside.
  const RgbaImage inv = zones(img, {{"z0Invert", 1.0}, {"z0Exposure", 1.0}});
  EXPECT_EQ(at(inv, 40, 40)[0], 0.05f);
  EXPECT_NEAR(at(inv, 0, 0)[0], 0.1, 1e-4);
  // Feather 0: f = 0.02, so the weight falls from 1 to 0 between d = 0.98 and 1. Along the x axis
  // d = |x − 40| / 20.
  const RgbaImage hard = zones(img, {{"z0Feather", 0.0}, {"z0Exposure", 1.0}});
  EXPECT_NEAR(at(hard, 40 + 19, 40)[0], 0.1, 1e-4);  // d = 0.95: full weight
  EXPECT_EQ(at(hard, 40 + 20, 40)[0], 0.05f);        // d = 1: none
}

TEST(LightZones, WhiteBalanceKeepsLumaInGamma) {
  const RgbaImage img = flat(41, 41, 0.18f);
  const RgbaImage out = zones(img, {{"z0Exposure", 0.0}, {"z0Temp", 100.0}});
  const float* p = at(out, 20, 20);
  const double r = to_gamma(p[0]), g = to_gamma(p[1]), b = to_gamma(p[2]);
  const double g0 = to_gamma(0.18);
  EXPECT_NEAR(r / b, std::exp2(0.24), 1e-3);
  EXPECT_NEAR(luma(r, g, b), g0, 1e-4);
  EXPECT_NEAR(g, g0 * g0 / luma(g0 * std::exp2(0.12), g0, g0 * std::exp2(-0.12)), 1e-4);
}

TEST(LightZones, DarkPixelsTakeTheToneChangeAsAnAddition) {
  // A pure blue pixel of gamma luma below 0.02 with shadows lifted: red and green rise from 0.
  RgbaImage img = flat(41, 41, 0.0f);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) img.pixels[4 * i + 2] = 0.001f;
  const RgbaImage out = zones(img, {{"z0Exposure", 0.0}, {"z0Shadows", 100.0}});
  EXPECT_GT(at(out, 20, 20)[0], 0.0f);
  EXPECT_GT(at(out, 20, 20)[1], 0.0f);
}

TEST(LightZones, PlanesOnlyWhenAZoneNeedsThem) {
  const RgbaImage img = flat(64, 48, 0.3f);
  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  // The dispatch itself refuses a cancelled render; call the kernel directly.
  std::size_t luma_calls = 0;
  const LumaFunction luma_fn = [&](const RgbaImage& im) {
    ++luma_calls;
    return Plane(im.width, im.height, luma_plane(im));
  };
  ParamMap plain = resolve_filter_parameters(zone_parameter_defs(), {});
  EXPECT_TRUE(apply_light_zones(img, param_getter(plain), ctx, luma_fn).has_value());
  EXPECT_EQ(luma_calls, 0u);
  ParamMap clarity = resolve_filter_parameters(zone_parameter_defs(), {{"z4On", 1.0}, {"z4Clarity", -20.0}});
  EXPECT_FALSE(apply_light_zones(img, param_getter(clarity), ctx, luma_fn).has_value());
  EXPECT_EQ(luma_calls, 1u);
}

TEST(LightZones, ARegionUsesTheWholePicturesGeometry) {
  RgbaImage img = flat(120, 80, 0.25f);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) img.pixels[4 * i] = static_cast<float>(i % 120) / 120.0f;
  const ParamMap values = {{"z0X", 30.0},     {"z0Y", 60.0},        {"z0W", 40.0},          {"z0Angle", 35.0},
                           {"z0Sat", 40.0},   {"z0Hue", 200.0},     {"z0Color", 50.0},      {"z1On", 1.0},
                           {"z1Invert", 1.0}, {"z1Contrast", 60.0}, {"z1Highlights", -40.0}};
  const RgbaImage whole = zones(img, values);
  RenderContext ctx;
  ctx.region = Region{120, 80, 35, 20};
  const RgbaImage part = zones(crop_image(img, 35, 20, 50, 40), values, ctx);
  for (std::size_t y = 0; y < 40; ++y)
    for (std::size_t x = 0; x < 50; ++x)
      for (std::size_t c = 0; c < 4; ++c) ASSERT_EQ(at(part, x, y)[c], at(whole, 35 + x, 20 + y)[c]) << x << "," << y;
}

}  // namespace
}  // namespace lq::core
