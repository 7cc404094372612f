#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "lq/core/aimaps.h"
#include "lq/core/mask.h"
#include "lq/core/testing/synthetic_maps.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Rgb kBlack{0.0, 0.0, 0.0};

MaskSpec parsed(const ParamMap& p) {
  auto m = parse_mask(p);
  EXPECT_TRUE(m.has_value());
  return m.value_or(MaskSpec{});
}

// Weight at fractions (u, v) of a 1001 × 1001 picture, so that u = X / 1000.
double weight_at(const MaskSpec& m, double u, double v, const Rgb& colour = kBlack,
                 std::span<const double> colours = {}) {
  return mask_weight(m, u * 1000.0, v * 1000.0, 1001.0, 1001.0, colour, colours, nullptr, nullptr);
}

TEST(ParseMask, ComponentsAndTheOlderSingleShapeForm) {
  struct Case {
    ParamMap params;
    bool present, ellipse, gradient, points;
  };
  const Case cases[] = {
      {{}, false, false, false, false},
      {{{"maskX", 10.0}}, false, false, false, false},
      {{{"maskType", 1.0}}, true, true, false, false},
      {{{"maskType", 2.4}}, true, false, true, false},
      {{{"maskType", 2.5}}, true, false, false, true},  // halves away from zero
      {{{"maskType", 3.0}}, true, false, false, true},
      {{{"maskType", 4.0}}, false, false, false, false},
      {{{"maskType", kNaN}}, false, false, false, false},
      // Any component name, whatever its value, switches the older form off.
      {{{"maskUseLum", 0.0}, {"maskType", 1.0}}, false, false, false, false},
      {{{"maskUseAi", kNaN}, {"maskType", 1.0}}, false, false, false, false},
      {{{"maskUseEllipse", 0.5}, {"maskUseGradient", 0.49}}, true, true, false, false},
      {{{"maskUsePoints", 1.0}, {"maskUseEllipse", kInf}}, true, false, false, true},
  };
  for (const Case& c : cases) {
    const auto m = parse_mask(c.params);
    ASSERT_EQ(m.has_value(), c.present) << c.params.size();
    if (!m) continue;
    EXPECT_EQ(m->ellipse, c.ellipse);
    EXPECT_EQ(m->gradient, c.gradient);
    EXPECT_EQ(m->points_on, c.points);
    EXPECT_FALSE(m->ai || m->lum);
  }
}

TEST(ParseMask, DefaultsAndTreatments) {
  const MaskSpec d = parsed({{"maskUseEllipse", 1.0}});
  EXPECT_DOUBLE_EQ(d.depth_lo, 0.6);
  EXPECT_DOUBLE_EQ(d.depth_hi, 1.0);
  EXPECT_DOUBLE_EQ(d.depth_soft, 0.1);
  EXPECT_DOUBLE_EQ(d.lum_lo, 0.6);
  EXPECT_DOUBLE_EQ(d.lum_hi, 1.0);
  EXPECT_DOUBLE_EQ(d.lum_soft, 0.125);
  EXPECT_DOUBLE_EQ(d.range, 0.4);
  EXPECT_DOUBLE_EQ(d.x, 0.5);
  EXPECT_DOUBLE_EQ(d.y, 0.5);
  EXPECT_DOUBLE_EQ(d.w, 0.3);
  EXPECT_DOUBLE_EQ(d.h, 0.3);
  EXPECT_DOUBLE_EQ(d.angle, 0.0);
  EXPECT_DOUBLE_EQ(d.feather, 0.5);
  EXPECT_DOUBLE_EQ(d.x1, 0.5);
  EXPECT_DOUBLE_EQ(d.y1, 0.2);
  EXPECT_DOUBLE_EQ(d.x2, 0.5);
  EXPECT_DOUBLE_EQ(d.y2, 0.6);
  EXPECT_FALSE(d.combine || d.invert);
  EXPECT_EQ(d.ai_index, 20);
  EXPECT_TRUE(d.points.empty());

  const MaskSpec m = parsed({{"maskUseEllipse", 1.0},
                             {"maskDepthNear", 30.0},
                             {"maskDepthFar", 80.0},
                             {"maskDepthSoft", 300.0},
                             {"maskLumLo", 90.0},
                             {"maskLumHi", 20.0},
                             {"maskLumSoft", -5.0},
                             {"maskRange", 250.0},
                             {"maskX", 140.0},
                             {"maskY", -20.0},
                             {"maskW", 0.0},
                             {"maskH", kNaN},
                             {"maskAngle", 90.0},
                             {"maskFeather", -1.0},
                             {"maskCombine", 0.5},
                             {"maskInvert", 1.0}});
  EXPECT_DOUBLE_EQ(m.depth_lo, 0.3);  // ordered, not swapped back
  EXPECT_DOUBLE_EQ(m.depth_hi, 0.8);
  EXPECT_DOUBLE_EQ(m.depth_soft, 0.5);
  EXPECT_DOUBLE_EQ(m.lum_lo, 0.2);
  EXPECT_DOUBLE_EQ(m.lum_hi, 0.9);
  EXPECT_DOUBLE_EQ(m.lum_soft, 0.0);
  EXPECT_DOUBLE_EQ(m.range, 1.0);
  EXPECT_DOUBLE_EQ(m.x, 1.4);  // positions are not clamped
  EXPECT_DOUBLE_EQ(m.y, -0.2);
  EXPECT_DOUBLE_EQ(m.w, 0.005);
  EXPECT_DOUBLE_EQ(m.h, 0.3);
  EXPECT_DOUBLE_EQ(m.angle, std::numbers::pi / 2.0);
  EXPECT_DOUBLE_EQ(m.feather, 0.0);
  EXPECT_TRUE(m.combine && m.invert);
}

TEST(ParseMask, AiKindTable) {
  const std::pair<double, int> cases[] = {{kNaN, 20}, {0, 20},  {1, 20},    {1.5, 21}, {2, 21},    {3, 0},
                                          {2.5, 0},   {10, 7},  {17, 14},   {18, 15},  {19, 17},   {20, 18},
                                          {21, 19},   {22, 23}, {22.4, 23}, {23, 20},  {-2.5, 20}, {kInf, 20}};
  for (const auto& [kind, index] : cases) {
    EXPECT_EQ(parsed({{"maskUseAi", 1.0}, {"maskAiKind", kind}}).ai_index, index) << kind;
  }
  EXPECT_EQ(parsed({{"maskUseAi", 1.0}}).ai_index, 20);
}

TEST(ParseMask, PointSlots) {
  const MaskSpec m = parsed({{"maskUsePoints", 1.0},
                             {"maskP0On", 1.0},
                             {"maskP3On", 0.0},
                             {"maskP3X", 10.0},
                             {"maskP5On", 1.0},
                             {"maskP5X", 20.0},
                             {"maskP5Y", 70.0},
                             {"maskP5S", 0.0},
                             {"maskP5Neg", 1.0},
                             {"maskP8On", 1.0}});
  ASSERT_EQ(m.points.size(), 2u);
  EXPECT_DOUBLE_EQ(m.points[0].x, 0.5);
  EXPECT_DOUBLE_EQ(m.points[0].y, 0.5);
  EXPECT_DOUBLE_EQ(m.points[0].size, 0.15);
  EXPECT_FALSE(m.points[0].negative);
  EXPECT_DOUBLE_EQ(m.points[1].x, 0.2);
  EXPECT_DOUBLE_EQ(m.points[1].y, 0.7);
  EXPECT_DOUBLE_EQ(m.points[1].size, 0.005);
  EXPECT_TRUE(m.points[1].negative);
  // Points are read whatever the components.
  EXPECT_EQ(parsed({{"maskUseEllipse", 1.0}, {"maskP2On", 1.0}}).points.size(), 1u);
}

TEST(MaskWeight, EllipseFeatherAndAngle) {
  MaskSpec m = parsed({{"maskUseEllipse", 1.0}, {"maskFeather", 0.0}});
  EXPECT_DOUBLE_EQ(weight_at(m, 0.5, 0.5), 1.0);
  EXPECT_DOUBLE_EQ(weight_at(m, 0.5 + 0.3 * 0.97, 0.5), 1.0);  // inside the inner ellipse (0.98)
  EXPECT_NEAR(weight_at(m, 0.797, 0.5), 0.5, 1e-9);            // d = 0.99: halfway down the thin rim
  EXPECT_DOUBLE_EQ(weight_at(m, 0.9, 0.5), 0.0);
  m.feather = 1.0;  // inner 0: a soft fall-off from the centre
  EXPECT_NEAR(weight_at(m, 0.65, 0.5), 0.5, 1e-9);

  // A wide, flat ellipse turned by 90 degrees covers a point above its centre.
  MaskSpec flat = parsed({{"maskUseEllipse", 1.0}, {"maskW", 40.0}, {"maskH", 10.0}, {"maskFeather", 0.0}});
  EXPECT_DOUBLE_EQ(weight_at(flat, 0.5, 0.8), 0.0);
  flat.angle = std::numbers::pi / 2.0;
  EXPECT_DOUBLE_EQ(weight_at(flat, 0.5, 0.8), 1.0);

  // The width is measured along the picture's width: a 2:1 picture keeps u-distances.
  const MaskSpec e = parsed({{"maskUseEllipse", 1.0}, {"maskFeather", 100.0}});
  EXPECT_NEAR(mask_weight(e, 0.65 * 1999.0, 0.5 * 999.0, 2000.0, 1000.0, kBlack, {}, nullptr, nullptr), 0.5, 1e-9);
}

TEST(MaskWeight, GradientBands) {
  const MaskSpec g = parsed({{"maskUseGradient", 1.0}});  // full at y 0.2, none at y 0.6
  EXPECT_DOUBLE_EQ(weight_at(g, 0.3, 0.1), 1.0);
  EXPECT_DOUBLE_EQ(weight_at(g, 0.9, 0.2), 1.0);
  EXPECT_NEAR(weight_at(g, 0.1, 0.4), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(weight_at(g, 0.5, 0.6), 0.0);
  EXPECT_DOUBLE_EQ(weight_at(g, 0.5, 0.95), 0.0);
  const MaskSpec same = parsed({{"maskUseGradient", 1.0}, {"maskX2", 50.0}, {"maskY2", 20.0}});
  EXPECT_DOUBLE_EQ(weight_at(same, 0.9, 0.9), 1.0);  // coinciding ends: t = 0 everywhere
}

TEST(MaskWeight, CombineInvertAndLuminanceOnly) {
  ParamMap p = {{"maskUseEllipse", 1.0},
                {"maskFeather", 100.0},
                {"maskUseGradient", 1.0},
                {"maskY1", 30.0},
                {"maskY2", 70.0}};
  // At (0.65, 0.5) the ellipse weighs 0.5 and the gradient 0.5.
  EXPECT_NEAR(weight_at(parsed(p), 0.65, 0.5), 0.75, 1e-9);  // shapes add up
  p["maskCombine"] = 1.0;
  EXPECT_NEAR(weight_at(parsed(p), 0.65, 0.5), 0.25, 1e-9);  // shapes overlap
  p["maskInvert"] = 1.0;
  EXPECT_NEAR(weight_at(parsed(p), 0.65, 0.5), 0.75, 1e-9);

  const MaskSpec lum = parsed({{"maskUseLum", 1.0}, {"maskInvert", 1.0}});
  EXPECT_DOUBLE_EQ(weight_at(lum, 0.1, 0.1), 1.0);  // the band alone is lum_band's business
}

TEST(MaskWeight, ColourPoints) {
  // A positive point at the centre that picked a pure red.
  const ParamMap base = {{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0S", 10.0}};
  const std::vector<double> red = {0.8, 0.0, 0.0};
  const MaskSpec pos = parsed(base);
  EXPECT_DOUBLE_EQ(weight_at(pos, 0.5, 0.5, {0.8, 0.0, 0.0}, red), 1.0);
  EXPECT_DOUBLE_EQ(weight_at(pos, 0.5, 0.5, {0.0, 0.8, 0.0}, red), 0.0);  // far colour
  EXPECT_DOUBLE_EQ(weight_at(pos, 0.9, 0.9, {0.8, 0.0, 0.0}, red), 0.0);  // out of reach: 1 − 1
  const double mid = weight_at(pos, 0.55, 0.5, {0.8, 0.0, 0.0}, red);     // half the size away
  EXPECT_NEAR(mid, 0.5, 1e-9);
  // Missing point colours read as black.
  EXPECT_DOUBLE_EQ(weight_at(pos, 0.5, 0.5, kBlack, {}), 1.0);

  // Only negative points: nothing appended, the cut alone shapes the weight.
  ParamMap neg = base;
  neg["maskP0Neg"] = 1.0;
  EXPECT_DOUBLE_EQ(weight_at(parsed(neg), 0.5, 0.5, {0.8, 0.0, 0.0}, red), 0.0);
  EXPECT_DOUBLE_EQ(weight_at(parsed(neg), 0.9, 0.9, {0.8, 0.0, 0.0}, red), 1.0);
  neg["maskInvert"] = 1.0;
  EXPECT_DOUBLE_EQ(weight_at(parsed(neg), 0.9, 0.9, {0.8, 0.0, 0.0}, red), 0.0);

  // The cut also limits the other shapes.
  ParamMap cut = {{"maskUseEllipse", 1.0}, {"maskW", 100.0},  {"maskH", 100.0},  {"maskUsePoints", 1.0},
                  {"maskP0On", 1.0},       {"maskP0S", 10.0}, {"maskP0Neg", 1.0}};
  EXPECT_DOUBLE_EQ(weight_at(parsed(cut), 0.5, 0.5, {0.8, 0.0, 0.0}, red), 0.0);
  EXPECT_DOUBLE_EQ(weight_at(parsed(cut), 0.5, 0.5, {0.0, 0.0, 0.8}, red), 1.0);

  // Points on without any slot selects nothing (everything when inverted).
  EXPECT_DOUBLE_EQ(weight_at(parsed({{"maskUsePoints", 1.0}}), 0.5, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(weight_at(parsed({{"maskUsePoints", 1.0}, {"maskInvert", 1.0}}), 0.5, 0.5), 1.0);
}

TEST(MaskWeight, ColourPointDistanceOverEncodedChromaAndLuma) {
  // A positive point at the pixel itself, so the weight is the colour match alone:
  // 1 − smoothstep(T/2, T, C), with T = 0.05 at range 0. In encoded values, with the luma
  // Y = 0.299 R′ + 0.587 G′ + 0.114 B′, C = √(((R′p − Yp) − (R′q − Yq))² + ((B′p − Yp) − (B′q − Yq))²
  // + (0.6 (Yp − Yq))²).
  const MaskSpec m = parsed({{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0S", 10.0}, {"maskRange", 0.0}});
  // Green G′ over black: C = 0.587 G′ √(1 + 1 + 0.36).
  const double green_per_distance = 1.0 / (0.587 * std::sqrt(2.36));
  struct Case {
    const char* name;
    std::array<double, 3> pixel, point;  // encoded
    double weight;
  };
  const Case cases[] = {
      // C = 0.0375, three quarters of T: s = 0.5, smoothstep 0.5.
      {"green over black at three quarters of the tolerance", {0.0, 0.0375 * green_per_distance, 0.0}, {0, 0, 0}, 0.5},
      // C = 0.0505, just beyond T.
      {"green over black just beyond the tolerance", {0.0, 0.0505 * green_per_distance, 0.0}, {0, 0, 0}, 0.0},
      // C = 0.0225, just within T/2.
      {"green over black just within half the tolerance", {0.0, 0.0225 * green_per_distance, 0.0}, {0, 0, 0}, 1.0},
      // Greys have no chroma (the luma weights add up to 1): C = 0.6 × 0.0625 = 0.0375.
      {"greys a sixteenth apart", {0.5625, 0.5625, 0.5625}, {0.5, 0.5, 0.5}, 0.5},
  };
  const auto linear = [](const std::array<double, 3>& e) {
    return std::array<double, 3>{srgb_decode(e[0]), srgb_decode(e[1]), srgb_decode(e[2])};
  };
  for (const Case& c : cases) {
    const auto pixel = linear(c.pixel), point = linear(c.point);
    EXPECT_NEAR(weight_at(m, 0.5, 0.5, {pixel[0], pixel[1], pixel[2]}, point), c.weight, 1e-9) << c.name;
  }
}

TEST(MaskWeight, AiRegionWithoutMapsWeighsNothing) {
  const MaskSpec ai = parsed({{"maskUseAi", 1.0}, {"maskAiKind", 2.0}});
  EXPECT_DOUBLE_EQ(weight_at(ai, 0.5, 0.5), 0.0);
  const MaskSpec inv = parsed({{"maskUseAi", 1.0}, {"maskInvert", 1.0}});
  EXPECT_DOUBLE_EQ(weight_at(inv, 0.5, 0.5), 1.0);
}

TEST(MaskWeight, AiRegionsReadTheirMapsThroughTheWarp) {
  // 3 × 3 maps: sky 0.3, focus 0.7, person 0.4 everywhere, depth rising from 0 (left) to 1 (right).
  AiMaps maps = testing::blank_maps(3, 3, 0.7f);
  testing::set_depth(maps, testing::ramp_x_plane(3, 3), testing::constant_plane(3, 3, 0.3f));
  testing::set_people(maps, testing::constant_plane(3, 3, 0.4f));
  // Weight at u = X / 1000 of a 1001-pixel-wide picture, row 500.
  auto at = [&](const ParamMap& p, double X = 100.0, const WarpModel* warp = nullptr) {
    return mask_weight(parsed(p), X, 500.0, 1001.0, 1001.0, kBlack, {}, &maps, warp);
  };
  EXPECT_NEAR(at({{"maskUseAi", 1.0}}), 0.3, 1e-6);                        // the sky
  EXPECT_NEAR(at({{"maskUseAi", 1.0}, {"maskAiKind", 22.0}}), 0.7, 1e-6);  // in focus
  EXPECT_NEAR(at({{"maskUseAi", 1.0}, {"maskAiKind", 7.0}}), 0.4, 1e-6);   // person
  EXPECT_NEAR(at({{"maskUseAi", 1.0}, {"maskAiKind", 8.0}}), 0.6, 1e-6);   // background
  EXPECT_DOUBLE_EQ(at({{"maskUseAi", 1.0}, {"maskAiKind", 12.0}}), 0.0);   // eyes: no face parts

  // Depth band 0.3..0.8 with softness 0.1, over depth z = u.
  const ParamMap band = {{"maskUseAi", 1.0}, {"maskAiKind", 2.0}, {"maskDepthNear", 80.0}, {"maskDepthFar", 30.0}};
  const std::pair<double, double> cases[] = {{0.5, 1.0}, {0.25, 0.5}, {0.85, 0.5}, {0.1, 0.0}, {0.95, 0.0}};
  for (const auto& [z, w] : cases) EXPECT_NEAR(at(band, z * 1000.0), w, 1e-6) << z;
  EXPECT_DOUBLE_EQ(at({{"maskUseAi", 1.0}, {"maskAiKind", 2.0}, {"maskDepthNear", 0.0}, {"maskDepthFar", 100.0}}, 0.0),
                   1.0);

  // A push that carries the content at u = 0.3 to u = 0.5: the lookup follows it back.
  WarpModel warp;
  warp.strokes.push_back(PushStroke{0.3, 0.5, 0.5, 0.5, 0.3});
  const auto [su, sv] = warp_source_point(warp, 0.5, 0.5);
  EXPECT_LT(su, 0.49);
  testing::set_depth(maps, testing::ramp_x_plane(3, 3), testing::ramp_x_plane(3, 3));  // sky rises to the right
  EXPECT_NEAR(at({{"maskUseAi", 1.0}}, 500.0, &warp), su, 1e-6);  // the sky ramp read at the source point
  EXPECT_NEAR(at({{"maskUseAi", 1.0}}, 500.0), 0.5, 1e-6);
}

TEST(LumBand, BandsOverEncodedLuminance) {
  EXPECT_DOUBLE_EQ(lum_band(parsed({{"maskUseEllipse", 1.0}}), {0.3, 0.3, 0.3}), 1.0);  // off
  const MaskSpec highlights = parsed({{"maskUseLum", 1.0}});                            // 0.6..1, soft 0.125
  EXPECT_DOUBLE_EQ(lum_band(highlights, {0.0, 0.0, 0.0}), 0.0);
  EXPECT_DOUBLE_EQ(lum_band(highlights, {1.0, 1.0, 1.0}), 1.0);
  EXPECT_DOUBLE_EQ(lum_band(highlights, {kNaN, kNaN, kNaN}), 0.0);  // reads as black
  // A hard band 0.4..0.6: encoded luminance 0.5 is inside, 0.3 and 0.7 outside.
  const MaskSpec mids = parsed({{"maskUseLum", 1.0}, {"maskLumLo", 40.0}, {"maskLumHi", 60.0}, {"maskLumSoft", 0.0}});
  const double in = srgb_decode(0.5), below = srgb_decode(0.3), above = srgb_decode(0.7);
  EXPECT_DOUBLE_EQ(lum_band(mids, {in, in, in}), 1.0);
  EXPECT_DOUBLE_EQ(lum_band(mids, {below, below, below}), 0.0);
  EXPECT_DOUBLE_EQ(lum_band(mids, {above, above, above}), 0.0);
  const MaskSpec all = parsed({{"maskUseLum", 1.0}, {"maskLumLo", 0.0}, {"maskLumHi", 100.0}});
  EXPECT_DOUBLE_EQ(lum_band(all, {0.0, 0.0, 0.0}), 1.0);
}

TEST(SamplePointColours, SquareRadiusFromTheFullPicture) {
  // A 100 × 100 tile at (2950, 1950) of a 6000 × 4000 picture: r = 24, the point at the middle
  // of the picture lands at tile pixel (50, 50); the square is 26..74.
  RgbaImage tile = new_image(100, 100);
  for (std::size_t y = 0; y < 100; ++y)
    for (std::size_t x = 0; x < 100; ++x) {
      const bool inside = x >= 26 && x <= 74 && y >= 26 && y <= 74;
      const bool border = inside && (x == 26 || x == 74 || y == 26 || y == 74);
      float* px = tile.row(y) + 4 * x;
      px[0] = inside ? 1.0f : 1000.0f;
      px[2] = border ? 1.0f : 0.0f;
    }
  const MaskSpec m = parsed({{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP1On", 1.0}, {"maskP1X", 0.0}});
  const auto c = sample_point_colours(m, tile, Region{6000, 4000, 2950, 1950});
  ASSERT_EQ(c.size(), 6u);
  EXPECT_DOUBLE_EQ(c[0], 1.0);
  EXPECT_DOUBLE_EQ(c[2], 192.0 / 2401.0);
  EXPECT_EQ(std::vector<double>(c.begin() + 3, c.end()), std::vector<double>(3, 0.0));  // wholly outside

  // A 200-pixel preview: r = 1, a 3 × 3 square, clipped at the corner.
  RgbaImage small = new_image(200, 100);
  for (std::size_t i = 0; i < small.pixel_count(); ++i) small.pixels[4 * i + 1] = static_cast<float>(i % 200);
  const MaskSpec corner = parsed({{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0X", 0.0}, {"maskP0Y", 0.0}});
  EXPECT_DOUBLE_EQ(sample_point_colours(corner, small, Region{200, 100, 0, 0})[1], 0.5);  // columns 0 and 1
  const MaskSpec mid = parsed({{"maskUsePoints", 1.0}, {"maskP0On", 1.0}, {"maskP0X", 50.0}});
  EXPECT_DOUBLE_EQ(sample_point_colours(mid, small, Region{200, 100, 0, 0})[1], 100.0);  // round(99.5) = 100
}

TEST(MaskWeight, HostileParametersStayInRange) {
  const char* keys[] = {"maskDepthNear", "maskDepthFar", "maskDepthSoft", "maskLumLo", "maskLumHi", "maskLumSoft",
                        "maskRange",     "maskX",        "maskY",         "maskW",     "maskH",     "maskAngle",
                        "maskFeather",   "maskX1",       "maskY1",        "maskX2",    "maskY2",    "maskAiKind",
                        "maskP0X",       "maskP0Y",      "maskP0S",       "maskP1X",   "maskP1S",   "maskType"};
  const double values[] = {kNaN, kInf, -kInf, 1e308, -1e308, -5.0, 1e-300};
  const ParamMap all_on = {{"maskUseEllipse", 1.0}, {"maskUseGradient", 1.0}, {"maskUsePoints", 1.0},
                           {"maskUseAi", 1.0},      {"maskUseLum", 1.0},      {"maskP0On", 1.0},
                           {"maskP1On", 1.0},       {"maskP1Neg", 1.0}};
  const std::vector<double> colours = {kNaN, 0.5, kInf, -1.0, 1e30, 0.2};
  const Rgb pixels[] = {{0.2, 0.4, 0.6}, {kNaN, kInf, -kInf}, {1e30, -1e30, 0.0}};
  for (const char* key : keys)
    for (const double value : values)
      for (const bool combine : {false, true}) {
        ParamMap p = all_on;
        p[key] = value;
        p["maskCombine"] = combine ? 1.0 : 0.0;
        const MaskSpec m = parsed(p);
        for (const Rgb& px : pixels)
          for (const double X : {0.0, 17.0, 639.0}) {
            const double w = mask_weight(m, X, X / 2.0, 640.0, 480.0, px, colours, nullptr, nullptr);
            const double b = lum_band(m, px);
            EXPECT_TRUE(w >= 0.0 && w <= 1.0) << key << "=" << value << " w=" << w;
            EXPECT_TRUE(b >= 0.0 && b <= 1.0) << key << "=" << value << " b=" << b;
          }
        RgbaImage img = new_image(8, 8);
        for (double v : sample_point_colours(m, img, Region{640, 480, 0, 0})) EXPECT_TRUE(std::isfinite(v)) << key;
      }
}

}  // namespace
}  // namespace lq::core
