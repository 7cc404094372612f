// The detail, contrast, noise and soft-focus filters: their radii, their neutral settings,
// the behaviours their controls promise, hostile input and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "blur_recorder.h"
#include "lq/core/filters.h"
#include "lq/core/filters/contrast.h"
#include "lq/core/filters/noise.h"
#include "lq/core/gamma.h"

namespace lq::core {
namespace {

using testing::BlurRecorder;

// The ids that the hostile-input and cancellation tests loop over. The cancellation test requires
// each of them to run at least one blur.
const char* const kIds[] = {"filter.local-contrast",   "filter.sharpen",        "filter.noise-reduction",
                            "filter.pro-contrast",     "filter.tonal-contrast", "filter.bring-out-details",
                            "filter.detail-extractor", "filter.soft-focus"};

// A repeatable colour picture with detail in both directions. Red stays within 0.05 to 0.85, green
// within 0.05 to 0.75 and blue within 0.05 to 0.95, so nothing is clipped before a filter runs.
RgbaImage texture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      p[0] = static_cast<float>(0.45 + 0.4 * std::sin(0.37 * x + 0.11 * y));
      p[1] = static_cast<float>(0.4 + 0.35 * std::cos(0.23 * x - 0.31 * y));
      // Blue jumps between 17 levels instead of running smoothly. At x = 1, y = 1 the remainder is
      // 20 % 17 = 3, giving 0.05 + 0.9 * 3 / 16 = 0.21875.
      p[2] = static_cast<float>(0.05 + 0.9 * ((x * 7 + y * 13) % 17) / 16.0);
      p[3] = 1.0f;
    }
  return img;
}

// A grey picture: linear value f(x, y) in every channel.
template <class F>
RgbaImage grey(std::size_t w, std::size_t h, F&& f) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      // One float is stored three times, so the channels are bitwise equal and tests on grey
      // pictures may look at red alone.
      p[0] = p[1] = p[2] = static_cast<float>(f(x, y));
      p[3] = 1.0f;
    }
  return img;
}

// What every gamma kernel does when it changes nothing: encode, clamp, decode.
RgbaImage gamma_frame(RgbaImage img) {
  // Tests compare against this frame and not the raw input, because the trip to gamma and back in
  // float can itself move a value slightly. The picture is taken by value, so the caller's copy
  // stays as it was.
  for_each_row(img, [](std::size_t, std::span<float> row) {
    gamma_row(row, [](std::size_t, double r, double g, double b) { return Rgb{r, g, b}; });
  });
  return img;
}

// Runs overrides through the resolver with the catalogue rows of the filter. The id must be in the
// catalogue, since the optional is dereferenced unchecked. Tests that want a kernel to see missing
// or fractional values pass a bare ParamMap instead.
ParamMap resolved(std::string_view id, const ParamMap& overrides = {}) {
  return resolve_filter_parameters(*filter_parameter_defs(id), overrides);
}

// Declares the picture to be part of a larger one of the given size, with zero for the other two
// region fields. This lets a 16 by 12 texture produce the blur radii of a 6000 by 4000 picture
// without allocating one.
RenderContext framed(std::size_t full_width, std::size_t full_height) {
  RenderContext c;
  c.region = Region{full_width, full_height, 0, 0};
  return c;
}

// Largest absolute difference over all samples, alpha included. The loop is bounded by a, so b
// must hold at least as many samples.
float max_diff(const RgbaImage& a, const RgbaImage& b) {
  float d = 0.0f;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::fabs(a.pixels[i] - b.pixels[i]));
  return d;
}

// Calls the filter directly with the parameters as given. If it returns nothing, the failure is
// recorded and the input comes back, so callers can still index a picture of the right size.
RgbaImage run(std::string_view id, const RgbaImage& img, const ParamMap& params,
              const RenderContext& context = RenderContext{}) {
  auto out = apply_filter(id, img, params, context);
  EXPECT_TRUE(out) << id;
  return out ? std::move(*out) : img;
}

TEST(DetailFilters, NeutralSettingsOnlyPassTheGammaFrame) {
  struct Case {
    const char* id;
    ParamMap overrides;
  };
  // Each case zeroes the amounts that drive a filter. Some also set a secondary control, such as
  // haloGuard 60, type 2 or look 1, to show that it changes nothing on its own.
  const Case cases[] = {
      {"filter.local-contrast", {{"amount", 0}, {"haloGuard", 60}}},
      {"filter.sharpen", {{"amount", 0}}},
      {"filter.noise-reduction", {{"luminance", 0}, {"color", 0}}},
      {"filter.pro-contrast", {{"correctCast", 0}, {"correctContrast", 0}, {"dynamicContrast", 0}}},
      {"filter.tonal-contrast", {{"highlights", 0}, {"midtones", 0}, {"shadows", 0}, {"type", 2}}},
      {"filter.bring-out-details", {{"detail", 0}, {"micro", 0}}},
      {"filter.detail-extractor", {{"extract", 0}}},
      {"filter.detail-extractor", {{"extract", 0}, {"look", 1}}},
      {"filter.soft-focus", {{"amount", 0}, {"highlightGlow", 0}}},
  };
  const RgbaImage img = texture(40, 30);
  const RgbaImage expected = gamma_frame(img);
  for (const Case& c : cases) EXPECT_LE(max_diff(run(c.id, img, resolved(c.id, c.overrides)), expected), 2e-6f) << c.id;
}

TEST(DetailFilters, RadiiFollowThePictureSizeAndTheChoices) {
  struct Case {
    const char* name;
    const char* id;
    ParamMap params;  // used as given: choices may be fractional or missing
    std::size_t full_width, full_height;
    std::vector<double> radii;  // every blur, in call order
  };
  // Builds head, then n copies of r, then tail. For example rep({1}, 1.12, 6) is a 1 followed by
  // six 1.12, and rep(rep({2}, 2, 6, {9}), 9, 6) is seven 2s followed by seven 9s.
  const auto rep = [](std::vector<double> head, double r, std::size_t n, std::vector<double> tail = {}) {
    head.insert(head.end(), n, r);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"sharpen 6000", "filter.sharpen", resolved("filter.sharpen"), 6000, 4000, {2.7}},
      {"sharpen 2000", "filter.sharpen", resolved("filter.sharpen"), 2000, 1500, {1.35}},
      {"sharpen small", "filter.sharpen", resolved("filter.sharpen", {{"radius", 0}}), 800, 600, {1.0}},
      {"local contrast", "filter.local-contrast", resolved("filter.local-contrast"), 3000, 2000, {57.0}},
      {"local contrast floor", "filter.local-contrast", resolved("filter.local-contrast", {{"radius", 0}}), 300, 200,
       {2.0}},
      {"local contrast guarded", "filter.local-contrast", resolved("filter.local-contrast", {{"haloGuard", 50}}),
       3000, 2000, rep({}, 57.0, 7)},
      {"pro contrast", "filter.pro-contrast", resolved("filter.pro-contrast"), 3000, 2000, {60.0}},
      {"pro contrast floor", "filter.pro-contrast", resolved("filter.pro-contrast"), 100, 80, {3.0}},
      {"tonal fine", "filter.tonal-contrast", {{"type", 0}}, 3000, 2000, {12.0}},
      {"tonal balanced", "filter.tonal-contrast", {{"type", 1}}, 3000, 2000, {36.0}},
      {"tonal strong", "filter.tonal-contrast", {{"type", 2}}, 3000, 2000, {90.0}},
      {"tonal 1.9", "filter.tonal-contrast", {{"type", 1.9}}, 3000, 2000, {36.0}},
      {"tonal -1", "filter.tonal-contrast", {{"type", -1}}, 3000, 2000, {12.0}},
      {"tonal NaN", "filter.tonal-contrast", {{"type", std::nan("")}}, 3000, 2000, {12.0}},
      {"tonal missing", "filter.tonal-contrast", {}, 3000, 2000, {12.0}},
      {"soft focus 40", "filter.soft-focus", {{"size", 40}}, 3000, 2000, {30.0, 30.0, 30.0}},
      {"soft focus 0", "filter.soft-focus", {{"size", 0}}, 3000, 2000, {6.0, 6.0, 6.0}},
      {"soft focus floor", "filter.soft-focus", {{"size", 0}}, 500, 400, {2.0, 2.0, 2.0}},
      {"extractor balanced", "filter.detail-extractor", {{"radius", 1}, {"look", 0}}, 4000, 3000, {50, 50, 200}},
      {"extractor no look", "filter.detail-extractor", {{"radius", 1}}, 4000, 3000, {50, 50, 200}},
      {"extractor look 0.5", "filter.detail-extractor", {{"radius", 1}, {"look", 0.5}}, 4000, 3000, {60, 60, 200}},
      {"extractor keep large", "filter.detail-extractor", {{"radius", 2}, {"look", 1}}, 4000, 3000,
       {140, 140, 200}},
      {"extractor fine", "filter.detail-extractor", {{"radius", 0.7}}, 4000, 3000, {20, 20, 200}},
      {"extractor guarded", "filter.detail-extractor", {{"radius", 1}, {"haloGuard", 40}}, 4000, 3000,
       rep({50, 50}, 50, 6, {200})},
      {"extractor floors", "filter.detail-extractor", {{"radius", 0}}, 60, 40, {2, 2, 4}},
      // bring-out-details: S = 1 below 3000 pixels; fine, medium, [micro], [smoothness map].
      {"details no size", "filter.bring-out-details", {{"protectSmooth", 40}}, 2000, 1000, {1.2, 5.4, 3.6}},
      {"details size 1.5", "filter.bring-out-details", {{"size", 1.5}, {"protectSmooth", 40}}, 2000, 1000,
       {2, 9, 6}},
      {"details size 2", "filter.bring-out-details", {{"size", 2}}, 2000, 1000, {3.6, 16.2}},
      {"details micro", "filter.bring-out-details", {{"size", 1}, {"micro", 50}, {"protectSmooth", 10}}, 6000,
       4000, {4, 18, 1.6, 12}},
      {"details guarded", "filter.bring-out-details", {{"size", 1}, {"haloGuard", 50}}, 2000, 1000,
       rep(rep({2}, 2, 6, {9}), 9, 6)},
      // noise reduction: the measurement blur, then 6 blurs per guided filter.
      {"noise 1200", "filter.noise-reduction", {{"luminance", 40}, {"color", 60}}, 1200, 800,
       rep(rep({1}, 1.12, 6), 2.72, 12)},
      {"noise 9000", "filter.noise-reduction", resolved("filter.noise-reduction"), 9000, 6000,
       rep(rep({1}, 8.4, 6), 20.4, 12)},
      {"noise small", "filter.noise-reduction", {{"luminance", 10}}, 300, 200, rep({1}, 0.8, 6)},
      {"noise off", "filter.noise-reduction", {}, 300, 200, {1}},
      {"noise colour only", "filter.noise-reduction", {{"color", 10}}, 300, 200, rep({1}, 1.0, 12)},
  };
  // clang-format on
  const RgbaImage img = texture(16, 12);
  for (const Case& c : cases) {
    // A new recorder for each case, so the list holds the blurs of this run only. It has to be in
    // the context before the filter runs.
    BlurRecorder gpu;
    RenderContext context = framed(c.full_width, c.full_height);
    context.gpu = &gpu;
    run(c.id, img, c.params, context);
    const std::vector<double> radii = gpu.radii();
    // Fatal because the loop below indexes the expected list by the recorded count. A missing or
    // extra blur therefore stops the test here.
    ASSERT_EQ(radii.size(), c.radii.size()) << c.name;
    for (std::size_t i = 0; i < radii.size(); ++i) EXPECT_NEAR(radii[i], c.radii[i], 1e-9) << c.name << " blur " << i;
  }
}

TEST(LocalContrast, TheChangeIsBoundedAndProtectedTonesStay) {
  // Black and white halves with a little texture: the strongest edge there is.
  const RgbaImage img = grey(60, 20, [](std::size_t x, std::size_t y) {
    // The texture adds 0 to 0.04, so the halves span 0.02 to 0.06 and 0.9 to 0.94 and stay inside
    // the unit range.
    return (x < 30 ? 0.02 : 0.9) + 0.01 * ((x + 3 * y) % 5);
  });
  // The largest change allowed, 0.198, measured in gamma and not in linear values.
  const double bound = 0.18 * 1.1 * 1.0;
  // Both signs are tried, since a negative amount must respect the same bound as a positive one.
  for (double amount : {100.0, -100.0}) {
    const RgbaImage out = run("filter.local-contrast", img,
                              resolved("filter.local-contrast", {{"amount", amount}, {"protectTones", 0}}),
                              framed(600, 20));
    double largest = 0.0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
      largest = std::max(largest, std::fabs(to_gamma(out.pixels[i]) - to_gamma(img.pixels[i])));
    EXPECT_LE(largest, bound + 1e-5) << amount;
    // The lower bound, 0.099, keeps the test from passing on a filter that does nothing. The upper
    // check alone would accept that.
    EXPECT_GE(largest, 0.5 * bound) << amount;
  }
  // Pure black and pure white: protectTones 100 leaves them alone.
  const RgbaImage bw = grey(60, 20, [](std::size_t x, std::size_t) { return x < 30 ? 0.0 : 1.0; });
  const RgbaImage out = run("filter.local-contrast", bw,
                            resolved("filter.local-contrast", {{"amount", 100}, {"protectTones", 100}}));
  // Exact equality, with no tolerance: 0 and 1 must come through the gamma round trip unchanged as
  // well as be spared by the filter.
  EXPECT_EQ(out.pixels, bw.pixels);
}

TEST(LocalContrast, HaloGuardShrinksTheOvershootAtAnEdge) {
  const RgbaImage img = grey(80, 8, [](std::size_t x, std::size_t) { return x < 40 ? 0.02 : 0.9; });
  // Runs the same edge at a given haloGuard and returns the largest gamma change of any pixel.
  // Only the guard differs between calls.
  const auto overshoot = [&](double guard) {
    const RgbaImage out = run("filter.local-contrast", img,
                              resolved("filter.local-contrast", {{"amount", 100}, {"haloGuard", guard}}),
                              framed(800, 8));
    double most = 0.0;
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
      most = std::max(most, std::fabs(to_gamma(out.pixels[i]) - to_gamma(img.pixels[i])));
    return most;
  };
  // A ratio and not a fixed limit, so the test survives a change of overall strength. A filter
  // without any effect still fails, because 0 < 0 is false.
  EXPECT_LT(overshoot(100), 0.5 * overshoot(0));
}

TEST(Sharpen, ThresholdSparesPixelsCloseToTheBlur) {
  // A gentle ramp (small differences from its blur) with one bright dot.
  RgbaImage img = grey(32, 32, [](std::size_t x, std::size_t) { return 0.2 + 0.004 * x; });
  // Four floats per pixel, so this is pixel 16 of row 16. At 0.9 it stands far above the ramp,
  // which runs only from 0.2 to 0.324.
  float* dot = img.row(16) + 16 * 4;
  dot[0] = dot[1] = dot[2] = 0.9f;
  const RgbaImage framed_only = gamma_frame(img);
  const RgbaImage strict = run("filter.sharpen", img, resolved("filter.sharpen", {{"threshold", 100}}));
  const RgbaImage every = run("filter.sharpen", img, resolved("filter.sharpen", {{"threshold", 0}}));
  std::size_t spared = 0, changed_strict = 0, changed_every = 0;
  // Counts pixels by exact comparison of red with the gamma frame. A spared pixel must match bit
  // for bit, so the threshold has to leave it alone and not merely weaken the effect.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    spared += strict.pixels[i] == framed_only.pixels[i];
    changed_strict += strict.pixels[i] != framed_only.pixels[i];
    changed_every += every.pixels[i] != framed_only.pixels[i];
  }
  EXPECT_GE(changed_strict, 1u);   // the dot itself
  EXPECT_LE(changed_strict, 30u);  // and only its neighbourhood
  // Each of the 1024 pixels is either spared or changed, so this is the limit of 30 changed pixels
  // seen from the other side.
  EXPECT_GE(spared, 32u * 32u - 30u);
  EXPECT_GE(changed_every, 32u * 32u / 2);  // without a threshold the ramp's ends change too
  // Fixes the direction of the change: a bright dot must get brighter, not be pulled toward its
  // surroundings.
  EXPECT_GT(strict.row(16)[16 * 4], framed_only.row(16)[16 * 4]);
}

TEST(NoiseLevel, MedianOfEveryThirdDifference) {
  // Makes two planes whose difference at i is diff(i), by leaving the second one at zero. Tests
  // can then state the differences directly.
  const auto planes = [](std::size_t n, auto diff) {
    std::vector<float> x(n), y(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(diff(i));
    return std::pair{x, y};
  };
  // Flat: bin 0.
  auto [fx, fy] = planes(300, [](std::size_t) { return 0.0; });
  // 0.002 is a lower limit, not the value of bin 0. By the formula used below, bin 0 would give
  // 1.4826 * 1.6 * 0.5 / 512 * 0.1, about 0.00023.
  EXPECT_NEAR(noise_level(fx, fy), 0.002, 1e-12);
  // Strong noise saturates the last bin.
  auto [sx, sy] = planes(300, [](std::size_t i) { return i % 2 ? 0.2 : -0.3; });
  // Differences of 0.2 and -0.3 both lie beyond the 0.1 the bins cover, so sign and size drop out.
  // The last bin would give about 0.237 by the formula below, which the upper limit cuts to 0.08.
  EXPECT_NEAR(noise_level(sx, sy), 0.08, 1e-12);
  // Sampled pixels alternate between bin 51 (0.01) and bin 153 (0.03); the others would say 0.09.
  auto [mx, my] = planes(600, [](std::size_t i) { return i % 3 ? 0.09 : ((i / 3) % 2 ? 0.03 : 0.01); });
  // A bin is 0.1 / 512 wide and is read at its centre, hence 51.5. Of the 200 sampled differences
  // 100 are 0.01 and 100 are 0.03, so reaching exactly half the count already settles the median
  // in the lower bin. The result is about 0.0239.
  EXPECT_NEAR(noise_level(mx, my), 1.4826 * 1.6 * 51.5 / 512.0 * 0.1, 1e-12);
  // A NaN difference counts in bin 0.
  auto [nx, ny] = planes(9, [](std::size_t i) { return i == 6 || i == 3 ? std::nan("") : 0.05; });
  // The samples are i = 0, 3 and 6: one 0.05 and two NaN. With the NaNs in bin 0 they form the
  // majority and the lower limit results. If they were dropped, 0.05 would be the median and the
  // result would be 0.08.
  EXPECT_NEAR(noise_level(nx, ny), 0.002, 1e-12);
}

TEST(NoiseReduction, ColourAloneKeepsTheLumaAndCalmsTheColour) {
  RgbaImage img = grey(48, 48, [](std::size_t, std::size_t) { return 0.3; });
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // Multiplication binds tighter than the shift, so one bit of the scrambled pixel number picks
    // the sign. The pattern looks irregular but is the same on each run.
    const float s = ((i / 4) * 2654435761u >> 7) % 2 ? 0.03f : -0.03f;
    // Red and blue move in opposite directions while green stays at 0.3, so neighbouring pixels
    // differ mainly in colour. Red and blue end up 0.06 apart in linear terms.
    img.pixels[i] += s;
    img.pixels[i + 2] -= s;
  }
  const RgbaImage out = run("filter.noise-reduction", img,
                            resolved("filter.noise-reduction", {{"luminance", 0}, {"color", 100}}));
  double spread_in = 0.0, spread_out = 0.0, luma_error = 0.0;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    // Luma is taken from gamma-encoded channels, since that is the quantity the filter must hold
    // when only the colour amount is set.
    const auto gl = [](const float* p) { return luma(to_gamma(p[0]), to_gamma(p[1]), to_gamma(p[2])); };
    luma_error = std::max(luma_error, std::fabs(gl(&out.pixels[i]) - gl(&img.pixels[i])));
    spread_in = std::max(spread_in, std::fabs(to_gamma(img.pixels[i]) - to_gamma(img.pixels[i + 2])));
    spread_out = std::max(spread_out, std::fabs(to_gamma(out.pixels[i]) - to_gamma(out.pixels[i + 2])));
  }
  EXPECT_LE(luma_error, 1e-5);
  // The widest gap between red and blue must fall below 30 percent of what it was. Without this
  // check an untouched picture would pass the luma test.
  EXPECT_LT(spread_out, 0.3 * spread_in);
}

TEST(ProContrast, LevelsFromTheHistogram) {
  // The layout is three channel sums, then the sample count at index 3, then 256 bins starting at
  // index 4. Sums 4, 5 and 6 over 10 samples give means of 0.4, 0.5 and 0.6.
  std::vector<double> one_bin(260, 0.0);
  one_bin[3] = 10.0;
  one_bin[0] = 4.0, one_bin[1] = 5.0, one_bin[2] = 6.0;
  one_bin[4 + 100] = 10.0;
  ProContrastLevels lv = pro_contrast_levels(one_bin, 1.0);
  EXPECT_DOUBLE_EQ(lv.lo, 100.0 / 255.0);
  // All samples share bin 100, so both levels would coincide. The high level is kept 0.05 above
  // the low one, which leaves a range to stretch.
  EXPECT_DOUBLE_EQ(lv.hi, 100.0 / 255.0 + 0.05);
  // The grey target is 0.5, so at full strength red gains 0.5 / 0.4 = 1.25 and blue 0.5 / 0.6,
  // about 0.83.
  EXPECT_DOUBLE_EQ(lv.gain.r, 1.0 + (0.5 / 0.4 - 1.0));
  EXPECT_DOUBLE_EQ(lv.gain.b, 1.0 + (0.5 / 0.6 - 1.0));

  std::vector<double> spread(260, 0.0);
  // The four leading entries stay zero, so there is no mid-tone count to divide by. The levels cut
  // at 0.5 and 99.5 percent: bin 0 has a running count of only 1, below 1.28, and bin 253 has 254,
  // below 254.72.
  for (std::size_t i = 0; i < 256; ++i) spread[4 + i] = 1.0;  // 256 samples, one per bin
  lv = pro_contrast_levels(spread, 1.0);
  EXPECT_EQ(lv.gain.r, 1.0);               // no mid-tone samples: no cast correction
  EXPECT_DOUBLE_EQ(lv.lo, 1.0 / 255.0);    // running count 2 >= 1.28
  EXPECT_DOUBLE_EQ(lv.hi, 254.0 / 255.0);  // running count 255 >= 254.72

  std::vector<double> no_red = one_bin;
  no_red[0] = 0.0;
  lv = pro_contrast_levels(no_red, 0.5);
  EXPECT_EQ(lv.gain.r, 1.0);  // a channel absent from the mid-tones keeps its gain
  // Green's own mean is still 0.5, the target in the first case. A gain other than 1 shows that
  // the target follows from the channels together and not from green alone.
  EXPECT_TRUE(std::isfinite(lv.gain.g) && lv.gain.g != 1.0);

  // A vector with no bins at all is accepted. The low level then ends at 1, and the high one again
  // lies 0.05 above it.
  lv = pro_contrast_levels(std::vector<double>{1, 1, 1, 1}, 1.0);  // sums only
  EXPECT_EQ(lv.lo, 1.0);
  EXPECT_DOUBLE_EQ(lv.hi, 1.05);
  spread[4 + 7] = -3.0;  // negative and NaN counts read as 0
  spread[4 + 8] = std::nan("");
  lv = pro_contrast_levels(spread, 0.0);
  // With those two bins read as 0 the total is 254 and the low cut 1.27, which bin 1 still reaches
  // first. A NaN added into the total would spoil each comparison with it.
  EXPECT_DOUBLE_EQ(lv.lo, 1.0 / 255.0);
}

TEST(ProContrast, CastCorrectionMakesAMidtonePictureGrey) {
  RgbaImage img = new_image(24, 24);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = 0.5f, img.pixels[i + 1] = 0.3f, img.pixels[i + 2] = 0.2f, img.pixels[i + 3] = 1.0f;
  }
  // dynamicContrast is set to 0 so that the expected value can be worked out from the cast
  // correction.
  const RgbaImage out = run("filter.pro-contrast", img,
                            resolved("filter.pro-contrast", {{"correctCast", 100}, {"dynamicContrast", 0}}));
  // Each channel should land on the average of the three gamma values. The picture is flat, so
  // checking its first pixel is enough.
  const double mean = (to_gamma(0.5) + to_gamma(0.3) + to_gamma(0.2)) / 3.0;
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(to_gamma(out.pixels[c]), mean, 1e-5) << c;
}

TEST(TonalContrast, EachAmountActsOnlyInItsTones) {
  const auto stripes = [](double lo, double hi) {
    // Stripes four pixels wide: columns 0 to 3 take lo, 4 to 7 take hi, and so on. The contrast
    // filter needs such edges to have something to act on.
    return grey(40, 10, [=](std::size_t x, std::size_t) { return (x / 4) % 2 ? hi : lo; });
  };
  // Gamma luma of 0.004..0.012 linear stays below 0.15; of 0.75..0.95 above 0.85.
  const RgbaImage dark = stripes(0.004, 0.012), bright = stripes(0.75, 0.95);
  // In each map one tone has amount 0 and the other two have 100, so any leak from a neighbouring
  // tone would show up at full strength.
  const ParamMap only_dark_off{{"shadows", 0}, {"midtones", 100}, {"highlights", 100}, {"type", 0}};
  const ParamMap only_bright_off{{"shadows", 100}, {"midtones", 100}, {"highlights", 0}, {"type", 0}};
  EXPECT_LE(max_diff(run("filter.tonal-contrast", dark, only_dark_off), gamma_frame(dark)), 1e-7f);
  EXPECT_LE(max_diff(run("filter.tonal-contrast", bright, only_bright_off), gamma_frame(bright)), 1e-7f);
  // The maps are swapped here, which proves that the quiet results above come from the tone limits
  // and not from a filter without effect. The dark limit is much lower because these linear values
  // are themselves only about 0.01.
  EXPECT_GE(max_diff(run("filter.tonal-contrast", dark, only_bright_off), gamma_frame(dark)), 1e-4f);
  EXPECT_GE(max_diff(run("filter.tonal-contrast", bright, only_dark_off), gamma_frame(bright)), 1e-2f);
}

TEST(BringOutDetails, ProtectSmoothKeepsFaintTextureClean) {
  const RgbaImage faint = grey(40, 40, [](std::size_t x, std::size_t y) { return 0.3 + 0.002 * ((x * 3 + y) % 4); });
  // The other protections are all 0, so protectSmooth is the only difference between the two runs.
  // The texture spans just 0.3 to 0.306.
  const ParamMap base{{"detail", 100}, {"size", 1}, {"haloGuard", 0}, {"protectHighlights", 0}, {"protectShadows", 0}};
  ParamMap gated = base;
  gated["protectSmooth"] = 100;
  ParamMap open = base;
  open["protectSmooth"] = 0;
  const RgbaImage framed_only = gamma_frame(faint);
  // Full protection must reduce the filter to the gamma frame, while the open run below has to
  // change the same texture visibly to the test.
  EXPECT_LE(max_diff(run("filter.bring-out-details", faint, gated), framed_only), 1e-6f);
  EXPECT_GE(max_diff(run("filter.bring-out-details", faint, open), framed_only), 1e-4f);
}

TEST(SoftFocus, MixesTowardTheBlurAndScreensTheGlow) {
  const RgbaImage img = texture(20, 16);
  BlurRecorder white;  // every blurred channel reads 1
  // With a known blur result the output depends on each pixel alone, so it can be calculated
  // without modelling a blur.
  white.constant = 1.0f;
  RenderContext context;
  context.gpu = &white;
  for (double glow : {0.0, 100.0}) {
    const RgbaImage out = run("filter.soft-focus", img,
                              resolved("filter.soft-focus", {{"amount", 100}, {"highlightGlow", glow}}), context);
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
      // Alpha takes no part in the mix, so the formula below does not apply to it.
      if (i % 4 == 3) continue;
      const double e = std::min(1.0, to_gamma(img.pixels[i]));
      // Amount 100 moves a pixel 65 percent of the way to the blur, which is 1 here: e = 0.4 gives
      // 0.4 + 0.6 * 0.65 = 0.79.
      const double q = e + (1.0 - e) * 0.65;
      // The glow is screened over that result, leaving 0.4 of the distance to white: 0.79 becomes
      // 1 - 0.21 * 0.4 = 0.916.
      const double expected = glow > 0.0 ? 1.0 - (1.0 - q) * 0.4 : q;
      ASSERT_NEAR(to_gamma(out.pixels[i]), expected, 1e-5) << glow << " at " << i;
    }
  }
}

TEST(DetailFilters, HostileParametersAndPixelsGiveFiniteUnitOutput) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  RgbaImage img = texture(24, 20);
  const float hostile[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -5.0f, 3.0f, 0.0f};
  // A stride of 7 shares no factor with the 4 channels, so bad values reach red, green, blue and
  // alpha in turn. The index i / 7 walks through the seven values in order.
  for (std::size_t i = 0; i < img.pixels.size(); i += 7) img.pixels[i] = hostile[(i / 7) % 7];
  for (const char* id : kIds) {
    for (double v : {std::nan(""), inf, -inf, 1e300, -1e300, 0.5, 1e6}) {
      ParamMap raw;
      const auto rows = filter_parameter_defs(id);
      // Each parameter of the filter gets the same extreme value at once, so no ordinary setting
      // can mask another one.
      for (const auto& row : *rows) raw[std::string(row.name)] = v;
      raw["look"] = v;
      auto stepped = run_filter_step(id, img, raw, RenderContext{});
      ASSERT_TRUE(stepped) << id;
      // Unlike the step above, this call also claims a picture 3000 wide, so extreme parameters
      // meet larger radii too.
      auto direct = apply_filter(id, img, raw, framed(3000, 20));  // unresolved values reach the kernel
      ASSERT_TRUE(direct) << id;
      // Looks at both results through pointers, without copying them. The range check covers alpha
      // as well, which also received bad values.
      for (const RgbaImage* out : {&*stepped, &*direct})
        for (float p : out->pixels) ASSERT_TRUE(std::isfinite(p) && p >= 0.0f && p <= 1.0f) << id << " " << v;
    }
  }
}

TEST(DetailFilters, ACancelDuringAnyBlurEndsTheStep) {
  const RgbaImage img = texture(16, 12);
  for (const char* id : kIds) {
    // haloGuard and micro are set because they switch on extra blurs in the filters that use them,
    // giving more places at which a cancel can arrive.
    ParamMap params = resolved(id, {{"haloGuard", 50}, {"micro", 50}});
    BlurRecorder counter;
    RenderContext plain;
    plain.gpu = &counter;
    run(id, img, params, plain);
    // A first run without a cancel flag counts the blurs, so the test need not know how many each
    // filter makes.
    const std::size_t blurs = counter.calls.size();
    ASSERT_GE(blurs, 1u) << id;
    // Tries the first and the last blur. The check above keeps blurs - 1 from wrapping round, and
    // with a single blur both tries use index 0.
    for (std::size_t at : {std::size_t{0}, blurs - 1}) {
      CancelFlag cancel{false};
      BlurRecorder gpu;
      // The recorder and the context share one flag: the recorder raises it during blur number at,
      // and the filter sees it through the context. Flag and recorder are new for each try, so an
      // earlier cancel cannot carry over.
      gpu.cancel_flag = &cancel;
      gpu.cancel_at = at;
      RenderContext context;
      context.gpu = &gpu;
      context.cancel = &cancel;
      // Even a cancel during the last blur must yield no picture, so the filter has to look at the
      // flag after that blur and not only before it.
      EXPECT_FALSE(apply_filter(id, img, params, context).has_value()) << id << " at blur " << at;
    }
  }
}

}  // namespace
}  // namespace lq::core
