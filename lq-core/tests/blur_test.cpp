/*
 * Checks the box and Gaussian plane blurs in two ways. Slow direct references recompute a blur
 * from its definition and are compared within a small tolerance, while other tests demand
 * identical bits: against single line passes, pinned checksums, one-thread runs and single-radius
 * runs. The Gaussian reference borrows its weights from gaussian_kernel, so the kernel has its own
 * test against the formula. The remaining tests cover size mismatches, empty planes, cancellation,
 * and the choice between a graphics card's answer and the processor's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lq/core/blur.h"
#include "lq/core/gpu.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/simd_levels.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::random_plane;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Repeats the edge values outside the line: with n = 5, index -2 gives 0 and 7 gives 4. The sign
// is tested before the cast, since a negative number turned into size_t would be huge and land on
// the last element. n must be at least 1, because n - 1 wraps at 0.
std::size_t clamp_index(long long i, std::size_t n) {
  return i < 0 ? 0 : (static_cast<std::size_t>(i) >= n ? n - 1 : static_cast<std::size_t>(i));
}

// Direct box pass: every output sums its 2r + 1 clamped neighbours.
std::vector<float> naive_box_line(const std::vector<float>& src, long long r) {
  const std::size_t n = src.size();
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (long long k = -r; k <= r; ++k) sum += src[clamp_index(static_cast<long long>(i) + k, n)];
    // The divisor stays 2r + 1 at the edges too, because clamped neighbours are counted again
    // rather than dropped. With {1, 2, 4} and r = 1, out[0] = (1 + 1 + 2) / 3.
    out[i] = static_cast<float>(sum / static_cast<double>(2 * r + 1));
  }
  return out;
}

// Reference for box_blur_plane: three box passes along the rows, then three along the columns of
// that result. It takes v by value and works in that copy, so the caller's plane is left as it
// was.
std::vector<float> naive_box_blur(std::vector<float> v, std::size_t w, std::size_t h, double radius) {
  // The box reaches half the radius to either side, with halves rounded away from zero: 0.9 gives
  // 0, 1.0 gives 1, 7.4 gives 4 and 33.0 gives 17.
  const long long r = std::llround(radius * 0.5);
  if (!(r > 0)) return v;
  for (std::size_t y = 0; y < h; ++y) {
    std::vector<float> line(v.begin() + y * w, v.begin() + (y + 1) * w);
    for (int p = 0; p < 3; ++p) line = naive_box_line(line, r);
    std::copy(line.begin(), line.end(), v.begin() + y * w);
  }
  for (std::size_t x = 0; x < w; ++x) {
    std::vector<float> line(h);
    for (std::size_t y = 0; y < h; ++y) line[y] = v[y * w + x];
    for (int p = 0; p < 3; ++p) line = naive_box_line(line, r);
    for (std::size_t y = 0; y < h; ++y) v[y * w + x] = line[y];
  }
  return v;
}

// Direct Gaussian: kernel taps over clamped neighbours, rows then columns.
std::vector<float> naive_gaussian(const std::vector<float>& v, std::size_t w, std::size_t h, double radius) {
  // Needed because gaussian_kernel still returns three taps for a negative radius, while the blur
  // of such a radius is expected to be a plain copy. NaN fails this comparison and goes on to a
  // kernel of one weight, which leaves the plane unchanged.
  if (radius <= 0.0) return v;
  const auto k = gaussian_kernel(radius);
  // The tap count is odd, so half is the reach to either side and k[half] is the centre: 7 taps
  // give half = 3, with j running from -3 to 3.
  const long long half = static_cast<long long>(k.size() - 1) / 2;
  std::vector<float> mid(v.size()), out(v.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (long long j = -half; j <= half; ++j)
        acc += static_cast<double>(k[j + half]) * v[y * w + clamp_index(static_cast<long long>(x) + j, w)];
      // Sums run in double, but the row result is stored as float before the column pass reads it,
      // so rounding happens once per pass.
      mid[y * w + x] = static_cast<float>(acc);
    }
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0.0;
      for (long long j = -half; j <= half; ++j)
        acc += static_cast<double>(k[j + half]) * mid[clamp_index(static_cast<long long>(y) + j, h) * w + x];
      out[y * w + x] = static_cast<float>(acc);
    }
  return out;
}

// Compares the largest absolute difference with tol, so a failing plane gives one message instead
// of one per pixel. The size check must come first, as the loop indexes b by a's length. A fatal
// assertion returns from this helper only; the calling test carries on.
void expect_close(std::span<const float> a, std::span<const float> b, double tol, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
  EXPECT_LE(worst, tol) << what;
}

struct Size {
  std::size_t w, h;
};
// Width first, then height: a single pixel, a single column, a single row, a short wide plane and
// one large plane.
const Size kSizes[] = {{1, 1}, {1, 97}, {97, 1}, {333, 17}, {640, 480}};

TEST(BoxBlur, MatchesDirectReferenceOnOddSizesAndRadii) {
  const double radii[] = {-3.0, 0.0, 0.9, 1.0, 3.0, 7.4, 33.0, 180.0, 2001.0, kNaN};
  for (const Size s : kSizes) {
    const auto plane = random_plane(s.w * s.h, 7);
    for (const double radius : radii) {
      // Of these sizes and radii, this drops only 640x480 at 2001.0, where 307200 pixels would
      // each sum 2001 neighbours per pass. Radius 180.0 still runs there, and the smaller planes
      // still meet 2001.0, far wider than they are.
      if (s.w * s.h > 100000 && radius > 200.0) continue;  // the direct reference is quadratic
      const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " r=" + std::to_string(radius);
      auto got = box_blur_plane(plane, s.w, s.h, radius, nullptr);
      ASSERT_TRUE(got) << what;
      expect_close(*got, naive_box_blur(plane, s.w, s.h, radius), 1e-5, what);
    }
  }
}

// The blur as three box_pass_line passes per row, then per column.
std::vector<float> line_pass_blur(std::vector<float> v, std::size_t w, std::size_t h, std::size_t r) {
  // Alternates between two buffers so that a pass does not write into the line it is reading. The
  // third pass ends in tmp, hence the copy back into line.
  auto three = [&](std::vector<float>& line) {
    std::vector<float> tmp(line.size());
    box_pass_line(line, tmp, r);
    box_pass_line(tmp, line, r);
    box_pass_line(line, tmp, r);
    line = tmp;
  };
  for (std::size_t y = 0; y < h; ++y) {
    std::vector<float> line(v.begin() + y * w, v.begin() + (y + 1) * w);
    three(line);
    std::copy(line.begin(), line.end(), v.begin() + y * w);
  }
  for (std::size_t x = 0; x < w; ++x) {
    std::vector<float> line(h);
    for (std::size_t y = 0; y < h; ++y) line[y] = v[y * w + x];
    three(line);
    for (std::size_t y = 0; y < h; ++y) v[y * w + x] = line[y];
  }
  return v;
}

// The blurs' exact results at each vector level.
class BlurAtLevel : public testing::AtEachSimdLevel {};
LQ_AT_EACH_SIMD_LEVEL(BlurAtLevel);

TEST_P(BlurAtLevel, BoxPlaneIsExactlyThreeLinePassesEachWay) {
  for (const Size s : {Size{333, 17}, Size{130, 70}, Size{1, 5}}) {
    const auto plane = random_plane(s.w * s.h, 3);
    for (const std::size_t r : {1u, 4u, 40u, 400u}) {
      // box_blur_plane halves its radius, so 2.0 * r gives exactly the r that the line passes use.
      // Equality is exact here, with no tolerance, and r = 400 is longer than any side of the
      // three planes.
      EXPECT_EQ(*box_blur_plane(plane, s.w, s.h, 2.0 * r, nullptr), line_pass_blur(plane, s.w, s.h, r))
          << s.w << "x" << s.h << " r=" << r;
    }
  }
}

TEST(BoxBlur, RadiusRoundingAndHugeRadii) {
  const auto plane = random_plane(31 * 5, 7);
  EXPECT_EQ(*box_blur_plane(plane, 31, 5, 0.9, nullptr), plane);  // r = 0: an unchanged copy
  EXPECT_NE(*box_blur_plane(plane, 31, 5, 1.0, nullptr), plane);  // 0.5 rounds up to r = 1
  // 3.0 halves to 1.5 and rounds up to 2, the same r that 4.0 gives. The tolerance of 0.0 asks for
  // equal values.
  expect_close(*box_blur_plane(plane, 31, 5, 3.0, nullptr), naive_box_blur(plane, 31, 5, 4.0), 0.0, "r=2");

  // A radius far beyond the plane averages clamped copies of the edges: rows tend to the mean of
  // their two ends, then columns to the mean of the four corners. It must not loop over the radius.
  for (const double radius : {1e12, std::numeric_limits<double>::infinity()}) {
    auto got = box_blur_plane(plane, 31, 5, radius, nullptr);
    ASSERT_TRUE(got);
    // With 31 columns and 5 rows, the corners sit at indices 0, 30, 124 and 154.
    const double corners = (double(plane[0]) + plane[30] + plane[4 * 31] + plane[4 * 31 + 30]) / 4.0;
    for (float v : *got) EXPECT_NEAR(v, corners, 1e-5);
  }
}

TEST(BoxBlur, PassLineWiderThanTheLine) {
  const std::vector<float> src = {1.0f, 2.0f, 4.0f};
  std::vector<float> out(3);
  box_pass_line(src, out, 5);
  const auto expect = naive_box_line(src, 5);  // out[0] = (6·1 + 2 + 4·4) / 11
  EXPECT_FLOAT_EQ(out[0], 24.0f / 11.0f);
  // The other two outputs follow the same count: out[1] = (5·1 + 2 + 5·4) / 11 = 27/11 and out[2]
  // = (4·1 + 2 + 6·4) / 11 = 30/11.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], expect[i]);
}

TEST(BoxBlur, ConstantPlaneAndSingleColumnStay) {
  const std::vector<float> flat(50 * 9, 0.25f);
  const auto blurred = *box_blur_plane(flat, 50, 9, 12.0, nullptr);
  for (float v : blurred) EXPECT_FLOAT_EQ(v, 0.25f);
  // A one-pixel-wide plane is untouched by the row passes: only the column passes act.
  const auto column = random_plane(40, 7);
  std::vector<float> line = column;
  // Radius 6.0 below halves to the r = 3 used here.
  for (int p = 0; p < 3; ++p) line = naive_box_line(line, 3);
  expect_close(*box_blur_plane(column, 1, 40, 6.0, nullptr), line, 1e-6, "column");
}

TEST(BoxBlur, LengthMismatchIsACallerError) {
  // Ten values cannot fill a 3 by 3 plane, and both blurs must throw rather than read a part of
  // it.
  const std::vector<float> v(10);
  EXPECT_THROW((void)box_blur_plane(v, 3, 3, 4.0, nullptr), Panic);
  EXPECT_THROW((void)gaussian_blur_plane(v, 3, 3, 4.0, nullptr), Panic);
  // An empty plane stays empty whatever its nominal sizes.
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{0, 0}, {0, 5}, {5, 0}}) {
    EXPECT_TRUE(box_blur_plane({}, w, h, 9.0, nullptr)->empty());
    EXPECT_TRUE(gaussian_blur_plane({}, w, h, 9.0, nullptr)->empty());
  }
}

TEST(GaussianKernel, LengthSigmaAndNormalisation) {
  struct Case {
    double radius;
    std::size_t taps;
    double sigma;
  };
  // Expected lengths are 2·half + 1: 2.6 gives half = 3 and 7 taps, 33.0 gives 67, and 500.0 is
  // held at half = 128, so 257. Sigma is half / 2.2 but not below 0.65, which is why half = 1 (1 /
  // 2.2 ≈ 0.45) uses 0.65. A negative radius gets the smallest three-tap kernel and NaN a single
  // tap.
  const Case cases[] =
      {{0.3, 3, 0.65},  {1.0, 3, 0.65}, {2.6, 7, 3.0 / 2.2}, {33.0, 67, 33.0 / 2.2}, {500.0, 257, 128.0 / 2.2},
       {-4.0, 3, 0.65}, {kNaN, 1, 0.65}};
  for (const Case& c : cases) {
    const auto k = gaussian_kernel(c.radius);
    ASSERT_EQ(k.size(), c.taps) << c.radius;
    const long long half = static_cast<long long>(c.taps - 1) / 2;
    double sum = 0.0, raw_sum = 0.0;
    for (long long i = -half; i <= half; ++i) raw_sum += std::exp(-double(i * i) / (2.0 * c.sigma * c.sigma));
    for (long long i = -half; i <= half; ++i) {
      // The order of rounding matters: the weight becomes a float first, is divided by the sum of
      // the unrounded weights, and only then is rounded to float again.
      const double expect = double(static_cast<float>(std::exp(-double(i * i) / (2.0 * c.sigma * c.sigma)))) / raw_sum;
      EXPECT_FLOAT_EQ(k[i + half], static_cast<float>(expect)) << c.radius << " tap " << i;
      EXPECT_EQ(k[i + half], k[half - i]);
      sum += k[i + half];
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
}

TEST(GaussianBlur, MatchesDirectReferenceOnOddSizesAndRadii) {
  // No size is skipped here, unlike in the box test: the kernel length is capped, so a large
  // radius does not make the direct sum grow without limit.
  const double radii[] = {-1.0, 0.0, 0.3, 1.0, 2.6, 33.0, 300.0, kNaN};
  for (const Size s : kSizes) {
    const auto plane = random_plane(s.w * s.h, 11);
    for (const double radius : radii) {
      const std::string what = std::to_string(s.w) + "x" + std::to_string(s.h) + " r=" + std::to_string(radius);
      auto got = gaussian_blur_plane(plane, s.w, s.h, radius, nullptr);
      ASSERT_TRUE(got) << what;
      expect_close(*got, naive_gaussian(plane, s.w, s.h, radius), 1e-5, what);
    }
  }
  const auto plane = random_plane(9 * 4, 7);
  EXPECT_EQ(*gaussian_blur_plane(plane, 9, 4, kNaN, nullptr), plane);  // one weight of 1
}

// The Gaussian's output bits on fixed planes, pinned: faster code must add the same products
// in the same order. The sizes cover widths and heights under, around and over the vector
// blocks and kernels longer than the plane; a few infinities and tiny values ride along.
TEST_P(BlurAtLevel, GaussianKeepsItsBitsOnFixedPlanes) {
  struct Case {
    std::size_t w, h;
    double radius;
    std::uint64_t sum;
  };
  // The sums depend on the planes as well as on the blur, so changing random_plane, its second
  // argument or the values planted below invalidates them. 1x61 and 61x1 share a sum because the
  // same 61 values, blurred as a column or as a row, must give the same bits.
  const Case cases[] = {
      {1, 1, 3.0, 10539047038938686911ull},    {1, 61, 9.0, 4602392332213511407ull},
      {61, 1, 9.0, 4602392332213511407ull},    {7, 5, 33.0, 8963042103157229885ull},
      {17, 23, 1.0, 9517190120023874847ull},   {31, 9, 2.6, 691528946333915593ull},
      {100, 37, 4.0, 12746419832292094737ull}, {257, 130, 9.0, 12192690804083112857ull},
      {333, 170, 33.0, 655607023976212628ull}, {129, 300, 128.0, 8491465744251406407ull},
      {64, 64, 15.0, 6817839153988774876ull},  {503, 41, 67.0, 14409077370577204394ull},
      {45, 50, 2.0, 9134836497047847610ull},   {300, 66, 5.0, 16461844375317124963ull},
      {41, 43, 6.0, 3122730399461882365ull},   {130, 90, 7.0, 2797699672730539547ull},
      {77, 29, 8.0, 5240836225043488528ull},   {260, 70, 10.0, 8737202698038408839ull},
      {19, 13, 10.0, 14894508823300461329ull},
  };
  for (const Case& c : cases) {
    auto plane = random_plane(c.w * c.h, 23);
    // Keeps the planted indices inside the plane and apart from one another. Only the 1x1 and 7x5
    // cases are small enough to go without them.
    if (plane.size() > 40) {
      plane[3] = std::numeric_limits<float>::infinity();
      plane[plane.size() / 2] = -1.0e-40f;
      plane[plane.size() - 5] = 3.0e38f;
    }
    const auto got = gaussian_blur_plane(plane, c.w, c.h, c.radius, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(testing::bits_checksum(*got), c.sum) << c.w << "x" << c.h << " r=" << c.radius;
  }
}

TEST(Blurs, ParallelRunsMatchOneThread) {
  const auto plane = random_plane(333 * 170, 5);
  const auto tall = random_plane(61 * 403, 7);  // the Gaussian splits it into runs of rows
  Floats box1, gauss1, tall1;
  {
    // The inner block ends this limit before the comparisons, so the later calls run without it.
    par::ThreadLimit one(1);
    box1 = *box_blur_plane(plane, 333, 170, 21.0, nullptr);
    gauss1 = *gaussian_blur_plane(plane, 333, 170, 9.0, nullptr);
    tall1 = *gaussian_blur_plane(tall, 61, 403, 2.0, nullptr);
  }
  EXPECT_EQ(*box_blur_plane(plane, 333, 170, 21.0, nullptr), box1);
  EXPECT_EQ(*gaussian_blur_plane(plane, 333, 170, 9.0, nullptr), gauss1);
  EXPECT_EQ(*gaussian_blur_plane(tall, 61, 403, 2.0, nullptr), tall1);
}

// Several radii in one pass give each radius' own plane, bit for bit, whatever the thread count:
// a copy for radius 0, a radius whose runs are longer than the plane, NaN (one weight of 1),
// and radii that cut the plane into several runs of different lengths.
TEST(Blurs, SeveralRadiiInOnePassGiveEachRadiusItsOwnPlane) {
  struct Case {
    std::size_t w, h;
    std::vector<double> radii;
  };
  const Case cases[] = {{333, 170, {1.0, 2.0, 6.0}},
                        {61, 403, {0.0, 2.0, 40.0, kNaN, 9.0}},
                        {17, 5, {3.0}},
                        {40, 30, {}}};
  for (const Case& c : cases) {
    const auto plane = random_plane(c.w * c.h, 11);
    // The list is built before the first limit exists, so thread_count() here is not reduced by
    // the limits set inside the loop.
    for (const std::size_t threads : {std::size_t{1}, std::size_t{3}, par::thread_count()}) {
      par::ThreadLimit limit(threads);
      const auto planes = gaussian_blur_planes(plane, c.w, c.h, c.radii, nullptr);
      ASSERT_TRUE(planes);
      // An empty list of radii must still give a result, holding no planes, and not the empty
      // optional that means cancelled.
      ASSERT_EQ(planes->size(), c.radii.size());
      for (std::size_t i = 0; i < c.radii.size(); ++i)
        EXPECT_EQ((*planes)[i], *gaussian_blur_plane(plane, c.w, c.h, c.radii[i], nullptr))
            << c.w << "x" << c.h << " radius " << c.radii[i] << " threads " << threads;
    }
  }
  CancelFlag cancel{true};
  const auto plane = random_plane(20 * 20, 7);
  // One radius with real work is enough for a raised flag to cancel the whole call, and the copy
  // for radius 0.0 is not handed back alone. With only 0.0 and -1.0 there is nothing to blur, so
  // the same flag is ignored and both copies arrive.
  const double some[] = {0.0, 5.0};
  EXPECT_FALSE(gaussian_blur_planes(plane, 20, 20, some, &cancel).has_value());
  const double none[] = {0.0, -1.0};
  const auto copies = gaussian_blur_planes(plane, 20, 20, none, &cancel);
  ASSERT_TRUE(copies);
  EXPECT_EQ((*copies)[0], plane);
  EXPECT_EQ((*copies)[1], plane);
}

TEST(Blurs, CancellationBeforeWorkUnlessNothingToDo) {
  CancelFlag cancel{true};
  const auto plane = random_plane(20 * 20, 7);
  EXPECT_FALSE(box_blur_plane(plane, 20, 20, 5.0, &cancel).has_value());
  EXPECT_EQ(*box_blur_plane(plane, 20, 20, 0.9, &cancel), plane);  // rounds to 0: no test
  EXPECT_FALSE(gaussian_blur_plane(plane, 20, 20, 5.0, &cancel).has_value());
  EXPECT_EQ(*gaussian_blur_plane(plane, 20, 20, 0.0, &cancel), plane);
  RenderContext context;
  context.cancel = &cancel;
  // blur_plane takes no flag of its own; it has to pick it up from the context. No card is set
  // here, so the processor path must honour it.
  EXPECT_FALSE(blur_plane(context, plane, 20, 20, 5.0).has_value());
}

// A graphics card that either declines or answers with a plane of its own.
class FakeGpu : public GpuEngine {
 public:
  // Empty means the card declines. Tests change it between calls, and blur hands out a copy, so
  // the stored plane stays available for comparison.
  std::optional<Floats> answer;
  int blur_calls = 0;
  std::string name() const override { return "fake"; }
  std::optional<Floats> blur(std::span<const float>, std::size_t, std::size_t, double) override {
    ++blur_calls;
    return answer;
  }
  std::optional<RgbaImage> basic(const RgbaImage&, const ParamMap&, const PictureGeometry&) override {
    return std::nullopt;
  }
};

TEST(BlurPlane, GraphicsCardAnswersOrTheProcessorDoes) {
  const auto plane = random_plane(70 * 30, 7);
  const auto processor = *box_blur_plane(plane, 70, 30, 9.0, nullptr);
  FakeGpu gpu;
  RenderContext context;
  // The context keeps a pointer, so later changes to gpu.answer take effect without setting it
  // again.
  context.gpu = &gpu;

  EXPECT_EQ(*blur_plane(context, plane, 70, 30, 9.0), processor);  // declined
  // A declined blur is asked for once and not retried.
  EXPECT_EQ(gpu.blur_calls, 1);

  gpu.answer = Floats(plane.size(), 0.5f);
  EXPECT_EQ(*blur_plane(context, plane, 70, 30, 9.0), *gpu.answer);

  // Three values against the 2100 of a 70 by 30 plane: the answer is dropped and the processor's
  // result is used, just as if the card had declined.
  gpu.answer = Floats(3, 0.5f);  // a plane of the wrong size is not taken
  EXPECT_EQ(*blur_plane(context, plane, 70, 30, 9.0), processor);

  EXPECT_EQ(*blur_plane(RenderContext{}, plane, 70, 30, 9.0), processor);
}

}  // namespace
}  // namespace lq::core
