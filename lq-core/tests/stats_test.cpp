/*
 * Checks the statistics gathered over a whole picture: a weighted mean colour, midtone sums, a
 * histogram, and a quadratic background surface per channel. The first three read a sparse sample
 * of linear RGBA pixels and work on gamma values, so the helpers here build pixels from the gamma
 * value a test wants to see. Results are flat vectors of doubles whose layout the tests index
 * directly: a histogram starts with the four midtone sums, and the background model holds 18
 * coefficients followed by four floor values. The histogram is also compared with a serial count
 * and with a single-threaded run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lq/core/image.h"
#include "lq/core/par.h"
#include "lq/core/stats.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;

// A linear grey whose gamma value is t (all three channels).
float grey_for_gamma(double t) { return static_cast<float>(std::pow(t, 2.2)); }

// Pixels are interleaved RGBA with alpha 1, so one gamma value becomes four floats.
std::vector<float> grey_pixels(std::initializer_list<double> gammas) {
  std::vector<float> px;
  for (double t : gammas) {
    const float v = grey_for_gamma(t);
    px.insert(px.end(), {v, v, v, 1.0f});
  }
  return px;
}

TEST(WholePictureStats, MeanColourSamplesEverySeventhPixelAndFallsBackOnSmallWeights) {
  // Pixels 0 and 7 are sampled; the others carry huge weights that must be ignored.
  const std::vector<float> px = grey_pixels({0.2, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.6});
  // A total weight of 0.5 + 0.5 = 1 is still too small and gives the fallback colour, while 1.01
  // is enough. The last case shows that the total counts, not the single weights: pixel 0 weighs
  // nothing and the mean is pixel 7's 0.6.
  struct Case {
    float w0, w7;
    bool fallback;
  } cases[] = {{0.5f, 0.5f, true}, {0.505f, 0.505f, false}, {0.0f, 3.0f, false}};
  for (const auto& c : cases) {
    std::vector<float> weights(8, 100.0f);
    weights[0] = c.w0;
    weights[7] = c.w7;
    const auto m = weighted_mean_colour(px, weights);
    ASSERT_EQ(m.size(), kMeanColourLength);
    if (c.fallback) {
      EXPECT_EQ(m, (std::vector<double>{0.75, 0.8, 0.86}));
    } else {
      // The mean is taken over gamma values, not linear ones: for equal weights of 0.505 it is
      // (0.2 + 0.6) / 2 = 0.4.
      const double expect = (c.w0 * 0.2 + c.w7 * 0.6) / (double(c.w0) + c.w7);
      for (double v : m) EXPECT_NEAR(v, expect, 2e-6);
    }
  }
  EXPECT_EQ(weighted_mean_colour({}, {}), (std::vector<double>{0.75, 0.8, 0.86}));
  // Six pixels: only pixel 0 is sampled.
  const std::vector<float> six = grey_pixels({0.3, 0.9, 0.9, 0.9, 0.9, 0.9});
  // The weight of 2 lets the single sample pass the limit on its own.
  const auto m6 = weighted_mean_colour(six, std::vector<float>(6, 2.0f));
  EXPECT_NEAR(m6[0], 0.3, 2e-6);
}

TEST(WholePictureStats, MidtoneSumsSampleEveryFourthPixelWithInclusiveBounds) {
  // Six pixels: samples 0 and 4.
  const auto s6 = sum_plane_parallel(grey_pixels({0.3, 0.9, 0.9, 0.9, 0.5, 0.9}));
  ASSERT_EQ(s6.size(), kPlaneSumsLength);
  // The first three entries are channel sums, here 0.3 + 0.5, and the fourth is the number of
  // samples counted.
  EXPECT_NEAR(s6[0], 0.8, 4e-6);
  EXPECT_EQ(s6[3], 2.0);

  struct Case {
    double gamma;
    // The luma weights add up to 1, so a grey pixel's luma is its gamma value. The cases stay
    // 0.0001 away from the bounds 0.08 and 0.95, because the trip through a float power would make
    // a value exactly on a bound unreliable.
    bool counted;
  } cases[] = {{0.0799, false}, {0.0801, true}, {0.9499, true}, {0.9501, false}, {0.0, false}, {1.2, false}};
  for (const auto& c : cases) {
    const auto s = sum_plane_parallel(grey_pixels({c.gamma}));
    EXPECT_EQ(s[3], c.counted ? 1.0 : 0.0) << c.gamma;
  }
}

TEST(WholePictureStats, HistogramBinsAndSumsMatchASerialCount) {
  // Odd size so the pixel count is not a multiple of four; values include NaN, negatives
  // and values above 1.
  const std::size_t w = 257, h = 123;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.1f, 1.3f);
  std::vector<float> px(w * h * 4);
  for (auto& v : px) v = dist(rng);
  // Both special values must land on sampled pixels to be tested at all: index 0 is the red of
  // pixel 0, and index 81 is the green of pixel 20, a multiple of 4.
  px[0] = std::numeric_limits<float>::quiet_NaN();
  px[16 * 5 + 1] = std::numeric_limits<float>::infinity();

  std::vector<double> expect(kHistogramLength, 0.0);
  std::size_t samples = 0;
  for (std::size_t i = 0; i < w * h; i += 4, ++samples) {
    double g[3];
    for (int c = 0; c < 3; ++c) {
      const double v = px[i * 4 + c];
      // Written as v > 0 so that NaN fails the comparison and becomes 0 along with the negatives.
      g[c] = v > 0.0 ? std::pow(v, 1.0 / 2.2) : 0.0;
    }
    const double y = 0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2];
    if (y >= 0.08 && y <= 0.95) {
      for (int c = 0; c < 3; ++c) expect[c] += g[c];
      expect[3] += 1;
    }
    // Rounds to the nearest of 256 levels. The infinite sample is clamped to bin 255 before the
    // cast, since casting a value out of range to an integer is undefined; the same goes for NaN,
    // which is sent to bin 0.
    const double bin = std::floor(255.0 * y + 0.5);
    expect[4 + static_cast<std::size_t>(std::isnan(bin) ? 0 : std::clamp(bin, 0.0, 255.0))] += 1;
  }

  const auto hist = accumulate_histogram(px);
  ASSERT_EQ(hist.size(), kHistogramLength);
  // The allowance grows with the sample count, as small errors add up: 7903 samples give about
  // 0.008.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(hist[c], expect[c], 1e-6 * samples) << c;
  double total = 0.0, differing = 0.0;
  for (std::size_t b = 4; b < kHistogramLength; ++b) {
    total += hist[b];
    differing += std::fabs(hist[b] - expect[b]);
  }
  // Whatever a pixel holds, it falls in one bin, so no sample is lost, not even NaN or infinity.
  EXPECT_EQ(total, double(samples));
  // A sample that changes bins counts twice, once where it is missing and once where it is extra,
  // so 4 allows two such samples.
  EXPECT_LE(differing, 4.0);  // the table's interpolation may move a sample across a bin edge

  const auto sums = sum_plane_parallel(px);
  EXPECT_EQ(std::vector<double>(hist.begin(), hist.begin() + 4), sums);

  // The result does not depend on the number of threads.
  std::vector<double> serial;
  {
    // The limit lasts for this block. The comparison after it is exact, and floating-point sums
    // depend on their order, so the work must be divided and combined the same way for any number
    // of threads.
    lq::par::ThreadLimit one(1);
    serial = accumulate_histogram(px);
  }
  EXPECT_EQ(serial, hist);
}

TEST(WholePictureStats, HistogramBinEdges) {
  struct Case {
    double gamma;
    // Around the first edge, 255 x (0.5 / 255 + 0.0001) + 0.5 is about 1.03 and gives bin 1; with
    // the minus sign it is about 0.97 and gives bin 0. Gamma 1.4 is clamped to 255.
    std::size_t bin;
  } cases[] = {{0.5 / 255 + 1e-4, 1}, {0.5 / 255 - 1e-4, 0}, {0.0, 0}, {1.4, 255}, {0.5, 128}};
  for (const auto& c : cases) {
    const auto h = accumulate_histogram(grey_pixels({c.gamma}));
    EXPECT_EQ(h[4 + c.bin], 1.0) << c.gamma;
  }
  const std::vector<float> nan_px{std::nanf(""), std::nanf(""), std::nanf(""), 1.0f};
  EXPECT_EQ(accumulate_histogram(nan_px)[4], 1.0);
  const auto empty = accumulate_histogram({});
  EXPECT_EQ(empty, std::vector<double>(kHistogramLength, 0.0));
}

// Evaluates the fitted surface of one channel at u, v from 0 to 1. The six coefficients belong to
// 1, u, v, u², uv and v², in that order.
double surface(const std::vector<double>& s, std::size_t ch, double u, double v) {
  const double* c = s.data() + ch * 6;
  return c[0] + c[1] * u + c[2] * v + c[3] * u * u + c[4] * u * v + c[5] * v * v;
}

TEST(WholePictureStats, BackgroundModelOfAConstantSky) {
  const RgbaImage img = flat(300, 200, 0.4f, 0.4f, 0.4f, 0.4f);
  // A weight of 0 everywhere leaves no sky to fit, yet the model must still describe the picture
  // rather than divide by nothing.
  for (float sky : {0.0f, 1.0f}) {
    const auto s = robust_channel_stats(img, std::vector<float>(300 * 200, sky), 0.5);
    ASSERT_EQ(s.size(), kRobustStatsLength);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(s[ch * 6], 0.4, 1e-6);
      for (std::size_t k = 1; k < 6; ++k) EXPECT_NEAR(s[ch * 6 + k], 0.0, 1e-6);
      EXPECT_NEAR(s[18 + ch], 0.4, 1e-6);
    }
    EXPECT_NEAR(s[21], 0.4, 1e-6);
  }
}

TEST(WholePictureStats, BackgroundModelRejectsDarkCellsAndKeepsBrightOnes) {
  // A 240 x 120 sky at smoothness 1 has 6 x 3 cells of 40 x 40 pixels.
  const std::size_t w = 240, h = 120;
  const std::vector<float> weights(w * h, 1.0f);
  auto with_block = [&](float value) {
    RgbaImage img = flat(w, h, 0.5f, 0.5f, 0.5f, 0.5f);
    // The block covers columns 80 to 119 and rows 40 to 79, which is precisely one cell. If it
    // straddled cells, their values would be mixtures and the rejection would not be tested
    // cleanly.
    for (std::size_t y = 40; y < 80; ++y)
      for (std::size_t x = 80; x < 120; ++x)
        for (int c = 0; c < 3; ++c) img.row(y)[x * 4 + c] = value;
    return img;
  };
  // A dark object fills one cell: the cell is dropped and the surface stays the sky's.
  const auto dark = robust_channel_stats(with_block(0.02f), weights, 1.0);
  for (double u : {0.0, 0.4, 1.0})
    for (double v : {0.0, 0.5, 1.0}) EXPECT_NEAR(surface(dark, 1, u, v), 0.5, 1e-4) << u << "," << v;
  EXPECT_NEAR(dark[19], 0.5, 1e-4);
  // A bright cell is never rejected, so it lifts the surface near it.
  const auto bright = robust_channel_stats(with_block(0.95f), weights, 1.0);
  // The bright cell's centre is at u = 100 / 240, about 0.42, and v = 0.5, so the surface is
  // probed almost on top of it. It is a smooth fit over 18 cells and does not reach 0.95 there.
  EXPECT_GT(surface(bright, 1, 0.4, 0.5), 0.55);
  for (std::size_t k = 18; k < 22; ++k) EXPECT_GE(bright[k], 0.0);
}

TEST(WholePictureStats, BackgroundModelFollowsAGradientAndClampsFloorsAtZero) {
  const std::size_t w = 384, h = 64;
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // Runs from -0.1 to 0.5 and crosses zero near column 64.
      const float v = static_cast<float>(0.6 * double(x) / double(w - 1) - 0.1);  // negative at the left
      img.row(y)[x * 4 + 0] = v;
      img.row(y)[x * 4 + 1] = v;
      img.row(y)[x * 4 + 2] = v;
    }
  const auto s = robust_channel_stats(img, std::vector<float>(w * h, 0.5f), 0.0);
  EXPECT_NEAR(s[1], 0.6, 0.05);  // the slope in u
  EXPECT_NEAR(s[2], 0.0, 0.01);  // nothing in v
  // The darkest part of the ramp is negative, so without the clamp these floors would be too. The
  // limit gives exactly 0, hence the exact comparison.
  for (std::size_t k = 18; k < 22; ++k) EXPECT_EQ(s[k], 0.0) << k;
}

}  // namespace
}  // namespace lq::core
