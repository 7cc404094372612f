/*
 * Checks the basic adjustment step from its parameter table to finished pixels. Raw values are
 * first resolved into a full, clamped set, and the small functions for gains, curve, gamma and
 * colour are then tested alone against numbers worked out by hand. The render tests send whole
 * pictures through apply_basic and compare the processor's result with a fake graphics card, a
 * region of a larger picture, hostile pixels and the recipe pipeline. A set that changes nothing
 * returns the picture as it came, before the card or the cancel flag matters, so tests of other
 * paths need at least one effective control.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lq/core/basic.h"
#include "lq/core/tiles.h"
#include "lq/core/gamma.h"
#include "lq/core/gpu.h"
#include "lq/core/numeric.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;

// Goes through the same resolution as real input, so missing keys get their defaults and values
// past a limit are clamped before a test sees them.
BasicParams with(std::initializer_list<std::pair<const char*, double>> values) {
  ParamMap raw;
  for (const auto& [k, v] : values) raw[k] = v;
  return resolve_basic_parameters(raw);
}

// A smooth colourful test picture.
RgbaImage gradient(std::size_t w, std::size_t h) {
  // Red grows to the right and green downwards, so each position has its own colour. The blue wave
  // can dip below 0 in wider pictures: with w = 24, pixel (15, 0) has 0.1875 + 0.25 * sin(4.5),
  // about -0.057.
  std::vector<float> px(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = &px[(y * w + x) * 4];
      p[0] = static_cast<float>(x) / static_cast<float>(w);
      p[1] = static_cast<float>(y) / static_cast<float>(h);
      p[2] = 0.5f * (1.0f - p[0]) + 0.25f * std::sin(0.3f * static_cast<float>(x + y));
      p[3] = 1.0f;
    }
  return RgbaImage(w, h, std::move(px));
}

// Reports a failed render without stopping, since a fatal assertion cannot be used in a function
// that returns a value. Handing back the input then avoids reading an empty result.
RgbaImage render(const RgbaImage& image, const BasicParams& params, const RenderContext& context = {}) {
  auto out = apply_basic(image, params, context);
  EXPECT_TRUE(out.has_value());
  return out ? std::move(*out) : image;
}

// Stands in for the card: it returns a prepared picture and records how often and with which
// geometry it was asked. The caller owns it and must keep it alive while a context points to it.
class FakeGpu : public GpuEngine {
 public:
  // Left empty, it makes the card decline the request, and the processor has to do the work.
  std::optional<RgbaImage> answer;
  int basic_calls = 0;
  PictureGeometry seen{};
  std::string name() const override { return "fake"; }
  std::optional<Floats> blur(std::span<const float>, std::size_t, std::size_t, double) override { return std::nullopt; }
  std::optional<RgbaImage> basic(const RgbaImage&, const ParamMap&, const PictureGeometry& g) override {
    ++basic_calls;
    seen = g;
    return answer;
  }
};

// ---- Parameter table and identity ----

TEST(BasicParams, TableOrderRangesAndDefaults) {
  const auto defs = basic_parameter_defs();
  // Rows 31 to 54 belong to the colour mixer, hue, saturation and luminance for each of eight
  // colours: 31 + 8 * 3 = 55.
  ASSERT_EQ(defs.size(), 55u);
  struct Row {
    std::size_t index;
    const char* key;
    double min, max, def;
  };
  // The indices are checked as well as the ranges, so a row inserted or moved ahead of one of
  // these fails the test.
  const Row rows[] = {{0, "exposure", -5, 5, 0},          {6, "fade", 0, 100, 0},
                      {9, "wbTemperature", -150, 100, 0}, {17, "vignetteMidpoint", 0, 100, 50},
                      {22, "grainSize", 0, 100, 25},      {28, "curveSplit1", 5, 45, 25},
                      {29, "curveSplit2", 30, 70, 50},    {30, "curveSplit3", 55, 95, 75},
                      {31, "hue_red", -100, 100, 0},      {32, "sat_red", -100, 100, 0},
                      {33, "lum_red", -100, 100, 0},      {34, "hue_orange", -100, 100, 0},
                      {54, "lum_magenta", -100, 100, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(defs[r.index].name, r.key);
    EXPECT_EQ(defs[r.index].min, r.min);
    EXPECT_EQ(defs[r.index].max, r.max);
    EXPECT_EQ(defs[r.index].def, r.def);
  }
}

TEST(BasicParams, ResolutionClampsDefaultsAndDrops) {
  // Finite values past a limit land on that limit, but NaN and infinity fall back to the default:
  // shadows at infinity become 0, not the maximum. Unknown names are dropped, so the size stays
  // 55.
  const BasicParams p = with({{"wbTemperature", -151},
                              {"exposure", 7},
                              {"contrast", std::numeric_limits<double>::quiet_NaN()},
                              {"shadows", std::numeric_limits<double>::infinity()},
                              {"nonsense", 3}});
  EXPECT_EQ(p.size(), 55u);
  EXPECT_EQ(p.at("wbTemperature"), -150);
  EXPECT_EQ(p.at("exposure"), 5);
  EXPECT_EQ(p.at("contrast"), 0);
  EXPECT_EQ(p.at("shadows"), 0);
  EXPECT_EQ(p.at("curveSplit2"), 50);
  EXPECT_FALSE(p.contains("nonsense"));
  EXPECT_EQ(with({{"wbTemperature", -150}}).at("wbTemperature"), -150);
}

TEST(BasicParams, IdentityIgnoresShapeControlsOnly) {
  // Shape controls only say how an effect looks. With the effect's own amount at 0 they change no
  // pixel, whatever their value.
  EXPECT_TRUE(is_identity_basic(with({})));
  EXPECT_TRUE(is_identity_basic(with({{"curveSplit1", 10},
                                      {"curveSplit2", 60},
                                      {"curveSplit3", 90},
                                      {"vignetteMidpoint", 10},
                                      {"vignetteRoundness", -40},
                                      {"vignetteFeather", 80},
                                      {"vignetteHighlights", 70},
                                      {"grainSize", 90}})));
  EXPECT_TRUE(is_identity_basic(ParamMap{}));  // a missing key reads as 0
  const std::vector<std::string_view> ignored = {"curveSplit1",        "curveSplit2",       "curveSplit3",
                                                 "vignetteMidpoint",   "vignetteRoundness", "vignetteFeather",
                                                 "vignetteHighlights", "grainSize"};
  for (const ParamDef& row : basic_parameter_defs()) {
    if (std::find(ignored.begin(), ignored.end(), row.name) != ignored.end()) continue;
    SCOPED_TRACE(std::string(row.name));
    BasicParams p = with({});
    // The maximum is different from 0 in each of these rows, so one control at a time must end the
    // identity.
    insert_param(p, row.name, row.max);
    EXPECT_FALSE(is_identity_basic(p));
    // NaN is not equal to 0, so it must count as a change and not slip through as neutral.
    insert_param(p, row.name, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(is_identity_basic(p));
  }
}

// ---- White balance and light gains ----

TEST(WhiteBalance, GainsAtKnotsBetweenThemAndAtEdges) {
  // No value, as opposed to gains of 1, lets a caller tell that there is nothing to do.
  EXPECT_FALSE(white_balance_gains(0, 0).has_value());
  struct Case {
    double temperature, tint;
    double r, g, b;  // log gains
  };
  // The table holds logarithms of gains at knots and is linear between them: -125 lies halfway
  // from -150 to -100, so the two logs are averaged. Temperature and tint add as logs, which
  // multiplies the gains, as in the case 50, 50.
  const Case cases[] = {
      {-150, 0, 1.3983, 1.5944, 4.3257},
      {-125, 0, (1.3983 + 1.1698) / 2, (1.5944 + 1.0742) / 2, (4.3257 + 4.0628) / 2},
      {-20, 0, 0.0476, 0.1187, 0.5885},
      {100, 0, 1.654, 1.3334, 0.1483},
      {250, 0, 1.654, 1.3334, 0.1483},  // clamped to the last knot
      {0, -100, 0.3239, 1.2315, 0.139},
      {0, 75, (0.2808 + 0.7213) / 2, (0.0092 + 0.115) / 2, (0.534 + 1.6383) / 2},
      {50, 50, 1.0906 + 0.2808, 0.8652 + 0.0092, 0.0761 + 0.534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.temperature << ", " << c.tint);
    const auto g = white_balance_gains(c.temperature, c.tint);
    ASSERT_TRUE(g.has_value());
    EXPECT_NEAR(g->r, std::exp(c.r), 1e-12);
    EXPECT_NEAR(g->g, std::exp(c.g), 1e-12);
    EXPECT_NEAR(g->b, std::exp(c.b), 1e-12);
  }
  // One step of tint must stay close to a gain of 1, so the control starts without a jump.
  const auto small = white_balance_gains(0, 1);
  ASSERT_TRUE(small.has_value());
  EXPECT_NEAR(small->r, 1.0, 0.01);
}

TEST(WhiteBalance, TransformKeepsBlackAndWhiteAndClipsNegatives) {
  // Reading the optional directly is fine because both values differ from 0.
  const Gains k = *white_balance_gains(-150, 100);
  // White must come out as white even under the strongest gains.
  const Rgb white = apply_white_balance({1, 1, 1}, k);
  EXPECT_NEAR(white.r, 1.0, 1e-6);
  EXPECT_NEAR(white.g, 1.0, 1e-6);
  EXPECT_NEAR(white.b, 1.0, 1e-6);
  // Zero and negative components all end at exactly 0.
  const Rgb black = apply_white_balance({-0.5, 0, -1}, k);
  EXPECT_EQ(black.r, 0.0);
  EXPECT_EQ(black.g, 0.0);
  EXPECT_EQ(black.b, 0.0);
  const Rgb grey = apply_white_balance({0.2, 0.2, 0.2}, k);
  EXPECT_GT(grey.b, grey.r);  // a large blue gain turns grey blue
}

TEST(LightGains, NeutralExposureWarmthAndShoulder) {
  const LightGains none = light_gains(with({}));
  EXPECT_EQ(none.gains, (Gains{1, 1, 1}));
  EXPECT_FALSE(none.shoulder);

  // One step of exposure doubles the light, 2^1 = 2, and moves the white point to 2.
  const LightGains up = light_gains(with({{"exposure", 1}}));
  EXPECT_EQ(up.gains, (Gains{2, 2, 2}));
  EXPECT_TRUE(up.shoulder);
  EXPECT_EQ(up.white, 2.0);
  // The shoulder brings the white point 2 back to 1, leaves 0.6 as it is, and squeezes 1.5 to
  // below 1 in between.
  EXPECT_NEAR(highlight_shoulder(2.0, 2.0), 1.0, 1e-15);
  EXPECT_EQ(highlight_shoulder(0.6, 2.0), 0.6);
  EXPECT_EQ(highlight_shoulder(1.5, 1.0), 1.5);  // no shoulder without a white point above 1
  EXPECT_LT(highlight_shoulder(1.5, 2.0), 1.0);

  // Warmth and tint keep the luminance of a neutral grey at the exposure gain.
  const LightGains warm = light_gains(with({{"temperature", 80}, {"tint", -60}, {"exposure", -1}}));
  // Exposure -1 halves the light. The colour shift is scaled so that the weighted sum of the three
  // gains is still 0.5, though red ends above blue.
  EXPECT_NEAR(luma(warm.gains.r, warm.gains.g, warm.gains.b), 0.5, 1e-12);
  EXPECT_GT(warm.gains.r, warm.gains.b);
}

// ---- Tone curve ----

TEST(ToneCurve, NeutralCurveAndTableEdges) {
  const BasicParams p = with({});
  for (double x : {0.0, 0.1, 0.5, 0.77, 1.0}) EXPECT_EQ(global_curve(x, p), x);
  // Entry i stands for the input i / 1024; the extra entry gives 1.0 its own place, and 512 is
  // exactly 0.5.
  const auto lut = build_curve_lut(p);
  ASSERT_EQ(lut.size(), 1025u);
  EXPECT_EQ(lut[0], 0.0f);
  EXPECT_EQ(lut[512], 0.5f);
  EXPECT_EQ(lut[1024], 1.0f);
  // Inputs outside 0..1 take the end entries and NaN takes the first, so no lookup can index
  // outside the table.
  EXPECT_EQ(curve_lookup(lut, -3.0), 0.0);
  EXPECT_EQ(curve_lookup(lut, 5.0), 1.0);
  EXPECT_EQ(curve_lookup(lut, std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_NEAR(curve_lookup(lut, 0.3), 0.3, 1e-7);
}

TEST(ToneCurve, ControlsAtTheirLimits) {
  const BasicParams whites = with({{"whites", 100}});
  // The curve itself may exceed 1; the clamp happens when the table is built.
  EXPECT_DOUBLE_EQ(global_curve(1.0, whites), 1.3);
  EXPECT_EQ(build_curve_lut(whites)[1024], 1.0f);

  const BasicParams blacks = with({{"blacks", -100}});
  for (double x : {0.0, 0.1, 0.227}) EXPECT_EQ(global_curve(x, blacks), 0.0);
  EXPECT_GT(global_curve(0.3, blacks), 0.0);
  const auto crushed = build_curve_lut(blacks);
  // Entry 232 is at about 0.2266 and entry 233 at about 0.2275, so the end of the crushed range
  // lies between two neighbouring entries.
  for (std::size_t i = 0; i <= 232; ++i) ASSERT_EQ(crushed[i], 0.0f) << i;  // 232 / 1024 < 0.227
  EXPECT_GT(crushed[233], 0.0f);
  EXPECT_EQ(crushed[1024], 1.0f);
  const BasicParams lifted = with({{"blacks", 100}});
  // Lifting the blacks raises the dark tones but keeps both ends of the curve in place, unlike the
  // fade below, which raises black itself.
  EXPECT_EQ(global_curve(0.0, lifted), 0.0);
  EXPECT_EQ(global_curve(1.0, lifted), 1.0);
  EXPECT_GT(global_curve(0.2, lifted), 0.2);

  const BasicParams fade = with({{"fade", 100}});
  EXPECT_NEAR(global_curve(0.0, fade), 0.3, 1e-15);
  EXPECT_EQ(build_curve_lut(fade)[0], 0.3f);
  EXPECT_EQ(global_curve(1.0, fade), 1.0);

  const BasicParams contrast = with({{"contrast", 100}});
  for (double x : {0.0, 0.5, 1.0}) EXPECT_EQ(global_curve(x, contrast), x);
  // Contrast pivots on 0, 0.5 and 1. At 0.25 it takes away 1.8 * 0.25 * 0.25 * 0.75 = 0.084375,
  // leaving 0.165625.
  EXPECT_NEAR(global_curve(0.25, contrast), 0.25 - 1.8 * 0.25 * 0.25 * 0.75, 1e-15);
}

TEST(ToneCurve, ZonesSplitsAndEnvelope) {
  // Splits 45, 30, 55 become 0.45, 0.5, 0.55: the darks zone is 0.45..0.5 with the minimum width.
  const BasicParams darks = with({{"curveDarks", 100}, {"curveSplit1", 45}, {"curveSplit2", 30}, {"curveSplit3", 55}});
  // The second split is raised from 0.30 to 0.45 + 0.05 = 0.5. The middle of the zone is 0.475,
  // where the bump reaches its full 0.22.
  EXPECT_NEAR(tone_curve_offset(0.475, darks), 0.22, 1e-12);
  // 0.535 is 0.06 from the middle, exactly one width of the bell, hence the factor exp(-1).
  EXPECT_NEAR(tone_curve_offset(0.535, darks), 0.22 * std::exp(-1.0), 1e-12);
  const BasicParams all = with(
      {{"curveShadows", 100}, {"curveDarks", -100}, {"curveLights", 60}, {"curveHighlights", -100}});
  // Black and white stay fixed even when all four zones pull at once.
  EXPECT_EQ(tone_curve_offset(0.0, all), 0.0);
  EXPECT_EQ(tone_curve_offset(1.0, all), 0.0);
  // The edge envelope: 6x near black.
  const BasicParams shadows = with({{"curveShadows", 100}});
  // The default first split of 25 makes the shadows zone 0..0.25, with its middle at 0.125. At
  // 0.05 the envelope is 6 * 0.05 = 0.3.
  const double m = 0.125, sigma = 0.2;
  EXPECT_NEAR(tone_curve_offset(0.05, shadows), 0.22 * std::exp(-std::pow((0.05 - m) / sigma, 2)) * 0.3, 1e-12);
}

// The table with every control of the curve set, pinned: the table reads the controls once and
// must give the bits of evaluating the curve from them at each entry.
TEST(ToneCurve, TablesPinned) {
  const BasicParams every = with({{"whites", -35},
                                  {"blacks", 45},
                                  {"fade", 30},
                                  {"contrast", -40},
                                  {"curveShadows", 20},
                                  {"curveDarks", -55},
                                  {"curveLights", 35},
                                  {"curveHighlights", -15},
                                  {"curveSplit1", 18},
                                  {"curveSplit2", 62},
                                  {"curveSplit3", 74}});
  // The checksum covers the exact bits, so even a reordered sum that rounds differently fails.
  // Update it only when the curve is meant to change.
  EXPECT_EQ(lq::core::testing::bits_checksum(build_curve_lut(every)), 0x84b9e2cebafcfbe1ull);
  // Crushed blacks, and splits pushed apart by their minimum gap.
  const BasicParams crushed = with({{"whites", 60},
                                    {"blacks", -70},
                                    {"contrast", 55},
                                    {"curveDarks", 80},
                                    {"curveSplit1", 45},
                                    {"curveSplit2", 30},
                                    {"curveSplit3", 55}});
  EXPECT_EQ(lq::core::testing::bits_checksum(build_curve_lut(crushed)), 0xeb17a7bd9f0b7d3aull);
  const auto table = build_curve_lut(every);
  // Evaluates the curve afresh at every 64th entry, both ends included, which ties the pinned
  // table to global_curve and helps tell a wrong table from an outdated checksum.
  for (std::size_t i = 0; i <= 1024; i += 64)
    EXPECT_EQ(table[i], static_cast<float>(clamp01(global_curve(static_cast<double>(i) / 1024.0, every)))) << i;
}

// ---- Gamma step ----

TEST(Gamma, TableKnotsAndEdges) {
  // The ends are exact, so black and white survive any number of conversions. The knot check at
  // 0.25 uses pow(0.5, 1 / 1.1), which is the same number, since 0.25 is 0.5 squared and 2 / 2.2
  // is 1 / 1.1.
  EXPECT_EQ(to_gamma(1.0), 1.0);
  EXPECT_EQ(to_linear(1.0), 1.0);
  EXPECT_EQ(to_gamma(0.0), 0.0);
  EXPECT_EQ(to_gamma(-0.2), 0.0);
  EXPECT_EQ(to_linear(-0.2), 0.0);
  // NaN must give 0; used as a table position it would have no valid index.
  EXPECT_EQ(to_gamma(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(to_linear(std::numeric_limits<double>::quiet_NaN()), 0.0);
  // Above 1 the result equals the plain power exactly, so bright values are not clipped here.
  EXPECT_EQ(to_gamma(4.0), std::pow(4.0, 1.0 / 2.2));
  EXPECT_EQ(to_linear(1.5), std::pow(1.5, 2.2));
  // At the knots the tables give the exact powers.
  EXPECT_EQ(to_gamma(0.25), std::pow(0.5, 1.0 / 1.1));
  EXPECT_EQ(to_linear(0.5), std::pow(0.5, 2.2));
  // Between them the interpolation stays close to the powers.
  for (double v = 0.0005; v < 1.0; v += 0.0173) {
    // Starts close to black, where the gamma curve is steepest and a straight line between knots
    // fits it worst; that is why this bound is looser than the one for the way back.
    EXPECT_NEAR(to_gamma(v), std::pow(v, 1.0 / 2.2), 2e-6) << v;
    EXPECT_NEAR(to_linear(v), std::pow(v, 2.2), 2e-7) << v;
  }
}

// ---- Colour helpers ----

TEST(ColourHelpers, HslRoundTripAndHighlightTone) {
  for (const Rgb c : {Rgb{0.9, 0.2, 0.1}, Rgb{0.1, 0.7, 0.3}, Rgb{0.2, 0.3, 0.95}, Rgb{0.8, 0.1, 0.6}}) {
    const Hsl h = rgb_to_hsl(c.r, c.g, c.b);
    const Rgb back = hsl_to_rgb(h.h, h.s, h.l);
    EXPECT_NEAR(back.r, c.r, 1e-12);
    EXPECT_NEAR(back.g, c.g, 1e-12);
    EXPECT_NEAR(back.b, c.b, 1e-12);
  }
  // Red is the largest and blue exceeds green, which gives (0 - 0.5) * 60 = -30 degrees; the hue
  // must be wrapped to 330.
  EXPECT_NEAR(rgb_to_hsl(1, 0, 0.5).h, 330.0, 1e-12);
  EXPECT_EQ(rgb_to_hsl(0.4, 0.4, 0.4).s, 0.0);

  // Darkened highlights leave pixels alone whose surroundings are at or below the pivot.
  for (double b : {0.0, 0.3, 0.45})
    for (double v : {0.0, 0.2, 0.5, 0.7}) EXPECT_EQ(highlight_tone(v, b, -1.0), v) << v << " " << b;
  // The second argument is the brightness of the surroundings and the third the amount: negative
  // darkens and positive brightens, once the surroundings are bright enough.
  EXPECT_LT(highlight_tone(0.8, 0.9, -1.0), 0.8);
  EXPECT_GT(highlight_tone(0.6, 0.8, 1.0), 0.6);
  EXPECT_EQ(highlight_tone(0.1, 0.9, 1.0), 0.1);  // dark pixels inside bright areas stay
}

TEST(ColourHelpers, GrainNoiseIsFixedAndBounded) {
  EXPECT_EQ(hash(0, 0), 0.0);
  // At whole coordinates the noise is the hash itself; between them it blends neighbouring values.
  EXPECT_EQ(value_noise(3.0, 7.0), hash(3, 7));
  EXPECT_EQ(hash(0xffffffffu, 1), hash(0xffffffffu, 1));
  // Starting below 0 covers negative cells, whose coordinates have to survive the step to the
  // hash's integers.
  for (double x = -5.3; x < 40.0; x += 0.77) {
    const double n = value_noise(x, 0.37 * x + 2.0);
    EXPECT_GE(n, 0.0);
    EXPECT_LE(n, 1.0);
  }
}

// ---- Rendering ----

TEST(BasicRender, IdentityIsUntouchedAndNeverAsksTheCard) {
  FakeGpu gpu;
  // Black and of another size than the input, so an answer that got through would be noticed at
  // once.
  gpu.answer = flat(4, 4, 0, 0, 0);
  RenderContext ctx;
  ctx.gpu = &gpu;
  RgbaImage img = gradient(8, 6);
  img.pixels[5] = std::numeric_limits<float>::quiet_NaN();  // untouched means untouched
  // The buffer address proves that the picture was moved through and not copied or rebuilt.
  const float* data = img.pixels.data();
  const BasicParams p = with({{"vignetteFeather", 80}, {"grainSize", 70}});
  auto out = apply_basic_in_place(std::move(img), p, ctx);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pixels.data(), data);
  EXPECT_TRUE(std::isnan(out->pixels[5]));
  auto copy = apply_basic(*out, p, ctx);
  ASSERT_TRUE(copy.has_value());
  EXPECT_TRUE(std::isnan(copy->pixels[5]));
  EXPECT_EQ(gpu.basic_calls, 0);
}

TEST(BasicRender, CardHandOffAndFallback) {
  const RgbaImage img = gradient(16, 12);
  const BasicParams p = with({{"exposure", 0.5}, {"vignette", -40}});
  // The reference is rendered without a card; each fallback below must match it bit for bit.
  const RgbaImage processor = render(img, p);

  FakeGpu gpu;
  RenderContext ctx;
  ctx.gpu = &gpu;
  // The region gives the full size, 100 x 80, and then the corner, 20, 30. The card needs both to
  // place effects such as the vignette.
  ctx.region = Region{100, 80, 20, 30};
  gpu.answer = flat(16, 12, 0.25f, 0.5f, 0.75f);
  EXPECT_EQ(render(img, p, ctx).pixels, gpu.answer->pixels);
  EXPECT_EQ(gpu.basic_calls, 1);
  EXPECT_EQ(gpu.seen.full_width, 100u);
  EXPECT_EQ(gpu.seen.full_height, 80u);
  EXPECT_EQ(gpu.seen.x, 20u);
  EXPECT_EQ(gpu.seen.y, 30u);

  // A declined request (or an answer of the wrong size) is rendered on the processor.
  ctx.region.reset();
  gpu.answer.reset();
  EXPECT_EQ(render(img, p, ctx).pixels, processor.pixels);
  gpu.answer = flat(3, 3, 0, 0, 0);
  EXPECT_EQ(render(img, p, ctx).pixels, processor.pixels);
  // Both requests did reach the card: one was declined, the other answered with 3 x 3 pixels for a
  // 16 x 12 picture.
  EXPECT_EQ(gpu.basic_calls, 3);

  // Tiled renders never ask the card.
  TileCache cache(1.0, nullptr, nullptr);
  // A tile cache in the context is enough to mark the render as tiled; the count must stay at 3
  // although the card now has an answer of the right size.
  ctx.tile_cache = &cache;
  gpu.answer = flat(16, 12, 0, 0, 0);
  EXPECT_EQ(render(img, p, ctx).pixels, processor.pixels);
  EXPECT_EQ(gpu.basic_calls, 3);
}

TEST(BasicRender, CancelledBeforeTheCallOnEveryPath) {
  // Raised before the render starts, so each of the four settings has to notice it and return the
  // error instead of a picture.
  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  const RgbaImage img = gradient(16, 12);
  for (const BasicParams& p :
       {with({{"exposure", 1}}), with({{"clarity", 50}}), with({{"dehaze", 30}}), with({{"glow", 40}})}) {
    auto out = apply_basic(img, p, ctx);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), Cancelled{});
  }
  EXPECT_TRUE(apply_basic(img, with({}), ctx).has_value());  // identity does no work to cancel
}

TEST(BasicRender, ExposureRollsOffOntoWhite) {
  // Exposure 1 turns white into 2, which is also the white point, and the shoulder maps that back
  // to 1. The alpha of 0.5 must pass through unchanged.
  const RgbaImage out = render(flat(2, 2, 1, 1, 1, 0.5f), with({{"exposure", 1}}));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(out.pixels[i * 4], 1.0f);
    EXPECT_FLOAT_EQ(out.pixels[i * 4 + 1], 1.0f);
    EXPECT_FLOAT_EQ(out.pixels[i * 4 + 2], 1.0f);
    EXPECT_EQ(out.pixels[i * 4 + 3], 0.5f);
  }
}

TEST(BasicRender, ShadowsLiftByTheirSurroundings) {
  // On a flat picture the base plane equals the perceptual value itself.
  const float grey = 0.05f;
  // Repeats the stages by hand, with casts to float where the renderer's planes are float. For
  // 0.05 the perceptual value is about 0.256, so dark is about 0.744.
  const double percept = static_cast<float>(to_gamma(grey));
  const double dark = 1.0 - percept;
  // An exponent below 1 raises values between 0 and 1, and the darker the surroundings, the
  // smaller it gets.
  const double e = 1.0 / (1.0 + SHADOW_LIFT * dark * dark);
  const double v = std::pow(static_cast<float>(percept), static_cast<float>(e));
  // The value is converted back and forth as often as in the renderer, so the tables' small errors
  // appear on both sides of the comparison.
  const double expected = to_linear(to_gamma(to_linear(v)));
  const RgbaImage out = render(flat(8, 8, grey, grey, grey), with({{"shadows", 100}}));
  EXPECT_NEAR(out.pixels[0], expected, 2e-5);
  EXPECT_GT(out.pixels[0], 2.0f * grey);
  // Negative shadows deepen: the exponent rises above 1.
  const double e_deep = 1.0 + SHADOW_DEEPEN * dark;
  const double deep = std::pow(static_cast<float>(percept), static_cast<float>(e_deep));
  const RgbaImage darker = render(flat(8, 8, grey, grey, grey), with({{"shadows", -100}}));
  EXPECT_NEAR(darker.pixels[0], to_linear(to_gamma(to_linear(deep))), 2e-5);
  EXPECT_LT(darker.pixels[0], grey);
}

TEST(BasicRender, LuminanceTransferCapsAndFolds) {
  // Black takes the toned value as a neutral grey.
  const RgbaImage black = render(flat(4, 4, 0, 0, 0), with({{"fade", 100}}));
  // Black has a luminance of 0, so there is no ratio to scale it by and the three channels must
  // come out equal.
  EXPECT_GT(black.pixels[0], 0.05f);
  EXPECT_EQ(black.pixels[0], black.pixels[1]);
  EXPECT_EQ(black.pixels[0], black.pixels[2]);

  // A tiny red whose luminance the fade lifts far: the ratio stops at 16.
  const RgbaImage red = render(flat(4, 4, 0.001f, 0, 0), with({{"fade", 100}}));
  // 0.001 * 16 = 0.016. Green and blue start at 0 and stay there under any ratio, so the hue is
  // kept.
  EXPECT_NEAR(red.pixels[0], 0.016, 1e-4);
  EXPECT_EQ(red.pixels[1], 0.0f);

  // A saturated colour pushed above 1 is folded towards its luminance, not clipped.
  const RgbaImage folded = render(flat(4, 4, 1.0f, 0.2f, 0.2f), with({{"contrast", 100}}));
  // Red comes down to 1 while green is pulled up towards the luminance, to more than 0.26 from
  // 0.2.
  EXPECT_NEAR(folded.pixels[0], 1.0, 1e-6);
  EXPECT_GT(folded.pixels[1], 0.26f);
}

TEST(BasicRender, MixerSaturationAndVibrance) {
  const RgbaImage colour = flat(4, 4, 0.6f, 0.2f, 0.1f);
  for (const char* key : {"saturation", "vibrance"}) {
    const RgbaImage grey = render(colour, with({{key, -100}}));
    EXPECT_NEAR(grey.pixels[0], grey.pixels[1], 1e-6) << key;
    EXPECT_NEAR(grey.pixels[0], grey.pixels[2], 1e-6) << key;
  }
  // Strong settings for every colour at once must leave a grey alone: it has no saturation, so no
  // hue band may claim it, not even for its luminance.
  BasicParams mixer = with({});
  for (std::string_view c : MIXER_COLORS) {
    insert_param(mixer, "hue_" + std::string(c), 80);
    insert_param(mixer, "sat_" + std::string(c), -60);
    insert_param(mixer, "lum_" + std::string(c), 90);
  }
  const RgbaImage grey = render(flat(4, 4, 0.3f, 0.3f, 0.3f), mixer);
  EXPECT_NEAR(grey.pixels[0], 0.3, 1e-5);
  EXPECT_EQ(grey.pixels[0], grey.pixels[2]);
  const RgbaImage shifted = render(colour, with({{"hue_orange", 100}, {"hue_red", 100}}));
  EXPECT_GT(shifted.pixels[1], colour.pixels[1] + 0.05f);  // red-orange turned towards yellow
}

// Hues between two band centres mix the two bands linearly: weights that cancel leave the colour.
TEST(BasicRender, MixerBlendsNeighbouringBands) {
  struct Case {
    Rgb gamma;  // a colour in gamma 2.2 with the hue named below
    double hue;
    std::pair<const char*, double> a, b;
  };
  // Hue 15 lies midway between red and orange, so +100 and -100 cancel at half weight each. At 330
  // magenta weighs 2/3 and red 1/3, as for centres at 315 and 360: -50 * 2/3 + 100 * 1/3 = 0.
  const Case cases[] = {
      {{0.8, 0.35, 0.2}, 15, {"sat_red", 100}, {"sat_orange", -100}},
      {{0.8, 0.2, 0.5}, 330, {"sat_magenta", -50}, {"sat_red", 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    // Checks the premise: with another hue the weights would not cancel and the failure would
    // point to the wrong place.
    ASSERT_NEAR(rgb_to_hsl(c.gamma.r, c.gamma.g, c.gamma.b).h, c.hue, 1e-9);
    const auto linear = [](double v) { return static_cast<float>(std::pow(v, 2.2)); };
    const RgbaImage img = flat(4, 4, linear(c.gamma.r), linear(c.gamma.g), linear(c.gamma.b));
    // Comparing with the input would also measure the rounding of the conversions. A tiny change
    // to green runs the same stages without touching this hue.
    const RgbaImage roundtrip = render(img, with({{"hue_green", 1}}));  // the stages without a change at this hue
    const RgbaImage cancelled = render(img, with({c.a, c.b}));
    const RgbaImage one_sided = render(img, with({c.a}));
    double moved = 0.0;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(cancelled.pixels[k], roundtrip.pixels[k], 2e-5);
      moved = std::max(moved, std::fabs(static_cast<double>(one_sided.pixels[k]) - roundtrip.pixels[k]));
    }
    // One band alone must move the colour visibly, or the cancelling result would prove nothing.
    EXPECT_GT(moved, 1e-3);
  }
}

// Grain cells are never smaller than one pixel of the full picture.
TEST(BasicRender, GrainCellHasAMinimumOfOnePixel) {
  // A flat picture, so the grain is the only thing that can differ between the renders.
  const RgbaImage img = flat(40, 4, 0.2f, 0.2f, 0.2f);
  RenderContext ctx;
  ctx.region = Region{1000, 10, 300, 3};  // long side 1000: size 0 would give cells of 0.2
  const RgbaImage smallest = render(img, with({{"grain", 100}, {"grainSize", 0}}), ctx);
  // A size of about 70.6 is where the cell reaches one pixel for this long side. If the minimum
  // holds, size 0 gives the very same pixels, and size 100 gives coarser ones.
  const RgbaImage one = render(img, with({{"grain", 100}, {"grainSize", 100.0 * 2.4 / 3.4}}), ctx);
  EXPECT_EQ(smallest.pixels, one.pixels);
  const RgbaImage larger = render(img, with({{"grain", 100}, {"grainSize", 100}}), ctx);
  EXPECT_NE(smallest.pixels, larger.pixels);
}

TEST(BasicRender, VignetteDarkensCornersAndProtectsHighlights) {
  // With midpoint and feather at 0 the falloff is at its hardest, so the corner must reach full
  // black.
  const BasicParams hard = with({{"vignette", -100}, {"vignetteMidpoint", 0}, {"vignetteFeather", 0}});
  const RgbaImage grey = render(flat(21, 21, 0.5f, 0.5f, 0.5f), hard);
  EXPECT_EQ(grey.pixels[0], 0.0f);                          // corner, d = 1
  // The odd side of 21 puts a pixel exactly in the centre, at row 10, column 10.
  EXPECT_NEAR(grey.pixels[(10 * 21 + 10) * 4], 0.5, 1e-4);  // centre, d = 0
  BasicParams kept = hard;
  // With full protection a white corner keeps its value, although the same vignette turned the
  // grey one black.
  insert_param(kept, "vignetteHighlights", 100);
  const RgbaImage white = render(flat(21, 21, 1, 1, 1), kept);
  EXPECT_EQ(white.pixels[0], 1.0f);
}

// Effects placed by position give the same pixels when a region is rendered within its picture.
TEST(BasicRender, RegionMatchesTheWholePicture) {
  const std::size_t W = 256, H = 160;
  const RgbaImage whole_src = gradient(W, H);
  const std::size_t x0 = 70, y0 = 45, w = 90, h = 60;
  const RgbaImage tile_src = crop_image(whole_src, x0, y0, w, h);
  RenderContext region_ctx;
  region_ctx.region = Region{W, H, x0, y0};

  // Vignette and grain: exactly the same pixels.
  const BasicParams placed = with({{"vignette", -70}, {"vignetteRoundness", 60}, {"grain", 100}, {"grainSize", 0}});
  const RgbaImage whole = render(whole_src, placed);
  const RgbaImage tile = render(tile_src, placed, region_ctx);
  // Tile pixel (x, y) is compared with (x0 + x, y0 + y) of the whole. These effects depend on the
  // position and on the pixel alone, so no tolerance is needed.
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w * 4; ++x) ASSERT_EQ(tile.row(y)[x], whole.row(y + y0)[x0 * 4 + x]) << x << "," << y;

  // Blurred planes use the whole picture's radii: away from the tile's edges the pixels agree.
  const BasicParams blurred = with({{"glow", 100}, {"clarity", 80}, {"vignette", 50}});
  const RgbaImage whole_b = render(whole_src, blurred);
  const RgbaImage tile_b = render(tile_src, blurred, region_ctx);
  // The same tile rendered as if it were a whole picture gets its radii and vignette from its own
  // size. Its error must be large, which shows that the region makes the difference.
  const RgbaImage own_b = render(tile_src, blurred);
  double region_err = 0, own_err = 0;
  // Leaves out 16 pixels on each side: near the edges a blur would need neighbours that the tile
  // does not contain.
  for (std::size_t y = 16; y < h - 16; ++y)
    for (std::size_t x = 16 * 4; x < (w - 16) * 4; ++x) {
      const double ref = whole_b.row(y + y0)[x0 * 4 + x];
      region_err = std::max(region_err, std::fabs(tile_b.row(y)[x] - ref));
      own_err = std::max(own_err, std::fabs(own_b.row(y)[x] - ref));
    }
  EXPECT_LT(region_err, 1e-5);
  EXPECT_GT(own_err, 1e-3);
}

// Every parameter at and past its limits, over pixels holding NaN, infinities, negatives and
// huge values: no crash and every output component finite and within 0..1.
TEST(BasicRender, BadInputStaysFinite) {
  RgbaImage img = gradient(24, 18);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(),
                       -3.0f,
                       3.0e38f,
                       1e-30f};
  // A step of 7 shares no factor with the 4 channels, so the bad values reach red, green, blue and
  // alpha in turn, and each of the six kinds comes round again and again.
  for (std::size_t i = 0; i < img.pixels.size(); i += 7) img.pixels[i] = bad[(i / 7) % std::size(bad)];

  std::vector<BasicParams> cases;
  ParamMap low, high;
  for (const ParamDef& row : basic_parameter_defs()) {
    // Both maps lie far outside the ranges, so resolving them yields every control at its limit at
    // the same time.
    low[std::string(row.name)] = row.min - 1000;
    high[std::string(row.name)] = row.max + 1000;
    // Each control also gets two cases of its own, at its minimum and its maximum, with the others
    // at their defaults.
    cases.push_back(with({}));
    insert_param(cases.back(), row.name, row.min);
    cases.push_back(with({}));
    insert_param(cases.back(), row.name, row.max);
  }
  cases.push_back(resolve_basic_parameters(low));
  cases.push_back(resolve_basic_parameters(high));

  for (std::size_t c = 0; c < cases.size(); ++c) {
    const RgbaImage out = render(img, cases[c]);
    const bool identity = is_identity_basic(cases[c]);
    for (float v : out.pixels) {
      // An identity set hands the picture back untouched, bad values included, so the bounds do
      // not apply. That happens for the shape controls and for a limit that is itself 0.
      if (identity) break;
      ASSERT_TRUE(std::isfinite(v) && v >= 0.0f && v <= 1.0f) << "case " << c << " value " << v;
    }
  }
}

TEST(BasicRender, PipelineRendersTheStep) {
  const RgbaImage img = gradient(20, 14);
  // A contrast of 300 is past its limit; the pipeline must clamp it just as the direct call does
  // for the results to be equal.
  StepDto step{"core.basic", {{"exposure", 1.5}, {"contrast", 300}, {"saturation", 20}}, 1.0, true};
  const RgbaImage direct = render(img, with({{"exposure", 1.5}, {"contrast", 300}, {"saturation", 20}}));
  auto full = render_recipe(img, std::vector<StepDto>{step}, {}, {});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pixels, direct.pixels);

  step.opacity = 0.5;
  auto half = render_recipe(img, std::vector<StepDto>{step}, {}, {});
  ASSERT_TRUE(half.has_value());
  // Opacity blends input and result evenly. Index 40 is the red of pixel 10 in the first row.
  EXPECT_NEAR(half->pixels[40], 0.5 * (img.pixels[40] + direct.pixels[40]), 1e-6);

  CancelFlag flag{true};
  RenderContext ctx;
  ctx.cancel = &flag;
  // Back to full opacity, so the flag is the only thing that sets this run apart from the first.
  step.opacity = 1.0;
  auto cancelled = render_recipe(img, std::vector<StepDto>{step}, ctx, {});
  ASSERT_FALSE(cancelled.has_value());
  // The pipeline's error can be one of several types, so the test asks which one it holds, whereas
  // apply_basic returns Cancelled directly.
  EXPECT_TRUE(std::holds_alternative<Cancelled>(cancelled.error()));
}

}  // namespace
}  // namespace lq::core
