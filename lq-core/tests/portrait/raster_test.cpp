/*
 * Checks the raster helpers that work on flat, row-by-row planes: resizing, box blurs, the guided
 * filter and polygon filling. Small planes have their results written out by hand, while the blurs
 * are compared with plain window loops inside the tests. Extreme radii and coordinates must still
 * give a full-size result with values in range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/raster.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::plane_from;

// Each value equals its own index, so a wrong row, column or stride shows up directly in the
// results.
std::vector<float> iota_plane(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(ResizePlane, ShrinksByBlockMeans) {
  const auto src = iota_plane(16);  // 4 x 4: value = 4 * row + col
  const auto out = resize_plane(src, 4, 4, 2, 2);
  // The first block holds 0, 1, 4 and 5, whose mean is 2.5; the next starts two columns on, and
  // the lower pair two rows down.
  EXPECT_EQ(out, (std::vector<float>{2.5f, 4.5f, 10.5f, 12.5f}));

  // 3 x 3 to 2 x 2: the middle row and column are shared by both outputs.
  const auto odd = resize_plane(iota_plane(9), 3, 3, 2, 2);
  // Each output covers 1.5 source pixels per axis, widened to whole ones: 0 to 1 and 1 to 2. The
  // shared pixels count in full on both sides, with no fractional weights.
  EXPECT_FLOAT_EQ(odd[0], (0 + 1 + 3 + 4) / 4.0f);
  EXPECT_FLOAT_EQ(odd[3], (4 + 5 + 7 + 8) / 4.0f);

  // 10 x 1 to 5 x 4: area mode on both axes; each output row repeats the pair means.
  const auto wide = resize_plane(iota_plane(10), 10, 1, 5, 4);
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t col = 0; col < 5; ++col) EXPECT_EQ(wide[row * 5 + col], 2.0f * col + 0.5f) << row << "," << col;
  }
}

TEST(ResizePlane, EnlargesWithHalfPixelBilinear) {
  const auto src = iota_plane(16);
  const auto out = resize_plane(src, 4, 4, 8, 8);
  EXPECT_EQ(out[0], src[0]);
  // Output pixel 1 has its centre at 1.5 / 2 - 0.5 = 0.25 in source terms, hence the weights 0.75
  // and 0.25. Pixel 0 would lie at -0.25 and is held at the first source pixel.
  EXPECT_FLOAT_EQ(out[1], 0.75f * src[0] + 0.25f * src[1]);
  EXPECT_EQ(out[63], src[15]);  // edges repeat
  // Same size is the identity.
  EXPECT_EQ(resize_plane(src, 4, 4, 4, 4), src);
}

TEST(ResizePlane, ZeroTargetIsEmptyAndShortSourcesAreRefused) {
  EXPECT_TRUE(resize_plane(iota_plane(4), 2, 2, 0, 5).empty());
  // A 2 x 2 source needs four values. Panic is thrown instead of reading past the third, and also
  // for a source of width zero, which has nothing to sample.
  EXPECT_THROW(resize_plane(iota_plane(3), 2, 2, 1, 1), Panic);
  EXPECT_THROW(resize_plane({}, 0, 2, 1, 1), Panic);
}

TEST(ResizeImageTo, ResizesEveryChannelLikeAPlane) {
  RgbaImage image = new_image(3, 2);
  // The cycle of 7 does not line up with the four channels, so they hold different values and a
  // mix-up between them is noticed.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<float>(i % 7) * 0.1f;
  const Floats out = resize_image_to(image, 2, 1);
  for (std::size_t c = 0; c < 4; ++c) {
    std::vector<float> channel;
    for (std::size_t i = 0; i < 6; ++i) channel.push_back(image.pixels[i * 4 + c]);
    const auto expected = resize_plane(channel, 3, 2, 2, 1);
    EXPECT_EQ(out[c], expected[0]);
    EXPECT_EQ(out[4 + c], expected[1]);
  }
}

TEST(BoxBlurMask, ShrinkingWindowsAtTheBorders) {
  std::vector<float> p(9, 0.0f);
  p[0] = 1.0f;
  const auto out = box_blur_mask(p, 3, 3, 1);
  // The corner's window is cut to 2 x 2 pixels, so the single one is divided by 4. Beside it the
  // window has 6 pixels and in the centre 9: the divisor is the number of pixels really covered.
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], 1.0f / 6);
  EXPECT_FLOAT_EQ(out[3], 1.0f / 6);
  EXPECT_FLOAT_EQ(out[4], 1.0f / 9);
  for (std::size_t i : {2u, 5u, 6u, 7u, 8u}) EXPECT_EQ(out[i], 0.0f) << i;
  // Ones stay ones, whatever the radius (a huge one included).
  for (std::size_t r :
       {std::size_t{0}, std::size_t{2}, std::size_t{1} << 62, std::numeric_limits<std::size_t>::max()}) {
    // With the largest radius x + r + 1 would wrap around to a small number, so the radius has to
    // be limited before the window ends are computed.
    for (float v : box_blur_mask(std::vector<float>(12, 1.0f), 4, 3, r)) EXPECT_EQ(v, 1.0f) << r;
  }
}

TEST(BoxBlurMask, EqualsTheDirectSingleFloatSums) {
  const std::size_t w = 23, h = 9;
  std::vector<float> v(w * h);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(i * 0.7) * 0.5 + 0.5);
  // Radius 11 is where the middle column's window just spans all 23 columns, and 30 exceeds both
  // sides.
  for (std::size_t r : {1u, 3u, 11u, 30u}) {
    std::vector<float> across(w * h), expected(w * h);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        float sum = 0.0f;
        const std::size_t lo = x > r ? x - r : 0, hi = std::min(x + r + 1, w);
        for (std::size_t k = lo; k < hi; ++k) sum += v[y * w + k];
        // The pass across the rows comes first and is rounded to float before the pass down the
        // columns reads it. The order matters for the exact comparison below.
        across[y * w + x] = sum / static_cast<float>(hi - lo);
      }
    }
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        float sum = 0.0f;
        const std::size_t lo = y > r ? y - r : 0, hi = std::min(y + r + 1, h);
        for (std::size_t k = lo; k < hi; ++k) sum += across[k * w + x];
        expected[y * w + x] = sum / static_cast<float>(hi - lo);
      }
    }
    // Compared bit for bit, not within a tolerance. Swapping the passes, summing in double or
    // sliding a running sum can change the last bits and fail here.
    EXPECT_EQ(box_blur_mask(v, w, h, r), expected) << r;
  }
}

TEST(BoxMeans, MatchesTheDirectWindowMean) {
  const std::size_t w = 7, h = 5;
  std::vector<double> v(w * h);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(static_cast<double>(i)) * 3.0;
  // Radius 0 must return the input, and 9 is larger than both sides, so each window is the whole
  // plane.
  for (std::size_t r : {0u, 1u, 2u, 9u}) {
    const auto out = box_means(v, w, h, r);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        double sum = 0;
        int n = 0;
        for (std::size_t yy = (y > r ? y - r : 0); yy < std::min(y + r + 1, h); ++yy) {
          // The reference is one mean over the two-dimensional window, counting only pixels inside
          // the plane. Here a tolerance is allowed, since the order of the double sums is left
          // open.
          for (std::size_t xx = (x > r ? x - r : 0); xx < std::min(x + r + 1, w); ++xx, ++n) sum += v[yy * w + xx];
        }
        EXPECT_NEAR(out[y * w + x], sum / n, 1e-12) << r << " " << x << "," << y;
      }
    }
  }
}

TEST(GuidedFilter, FollowsAStrongGuideAndAveragesOnAFlatOne) {
  const std::size_t w = 16, h = 16;
  const auto step = plane_from(w, h, [](std::size_t c, std::size_t) { return c < 8 ? 0.0 : 1.0; });
  // The plane guides itself. A window across the step has a variance of at least 0.2 * 0.8 = 0.16,
  // far above 0.001, so the slope is about 0.16 / 0.161 = 0.994 and the edge survives. Elsewhere
  // the variance is zero and the mean is already right.
  const auto same = guided_filter(step, step, w, h, 2, 0.001);
  for (std::size_t i = 0; i < step.size(); ++i) EXPECT_NEAR(same[i], step[i], 0.01) << i;

  // A flat guide: the result is the box mean of the box mean of the input (a, b = 0, mean_p).
  const std::vector<float> flat(w * h, 0.3f);
  const auto smoothed = guided_filter(flat, step, w, h, 2, 0.001);
  // box_means works on doubles, so the float plane is copied before it is averaged twice.
  std::vector<double> p64(step.begin(), step.end());
  const auto twice = box_means(box_means(p64, w, h, 2), w, h, 2);
  for (std::size_t i = 0; i < step.size(); ++i) EXPECT_NEAR(smoothed[i], twice[i], 1e-6) << i;
}

TEST(FillPolygonMask, SquaresTrianglesAndDegenerateShapes) {
  // Corners at 1 and 4 fill pixels 1 to 3: the far edge is not included, which gives 3 * 3 = 9
  // pixels and not 16.
  const std::vector<PolygonPoint> square{{1, 1}, {4, 1}, {4, 4}, {1, 4}};
  const auto mask = fill_polygon_mask(square, 6, 6);
  float total = 0;
  for (std::size_t y = 0; y < 6; ++y) {
    for (std::size_t x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 3;
      EXPECT_EQ(mask[y * 6 + x], inside ? 1.0f : 0.0f) << x << "," << y;
      total += mask[y * 6 + x];
    }
  }
  EXPECT_EQ(total, 9.0f);

  // Two points enclose no area, so even the pixels along the line stay empty.
  EXPECT_EQ(fill_polygon_mask(std::vector<PolygonPoint>{{0, 0}, {5, 5}}, 6, 6), std::vector<float>(36, 0.0f));

  // Partly left of the mask: cut at column 0.
  const auto left = fill_polygon_mask(std::vector<PolygonPoint>{{-3, 0}, {2, 0}, {2, 2}, {-3, 2}}, 4, 3);
  // Of the columns from -3 up to 2 only 0 and 1 lie on the mask, and the bottom edge at 2 leaves
  // rows 0 and 1. The cut must not shift the shape to the right.
  EXPECT_EQ(left, (std::vector<float>{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(FillPolygonMask, HostileCoordinatesStayInsideTheMask) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Converting a NaN or a double beyond the integer range to an integer is undefined in C++, so
  // coordinates must be checked or limited before they become pixel indices.
  const std::vector<std::vector<PolygonPoint>> cases{
      {{nan, 1}, {3, nan}, {2, 2}, {0, 3}}, {{-1e300, -1e300}, {1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}},
      {{-inf, 0}, {inf, 0}, {inf, inf}},    {{nan, nan}, {nan, nan}, {nan, nan}},
      {{100, 100}, {200, 100}, {200, 200}},
  };
  for (const auto& polygon : cases) {
    const auto mask = fill_polygon_mask(polygon, 5, 4);
    ASSERT_EQ(mask.size(), 20u);
    for (float v : mask) EXPECT_TRUE(v == 0.0f || v == 1.0f);
  }
  // The huge square covers the whole mask.
  EXPECT_EQ(fill_polygon_mask(cases[1], 5, 4), std::vector<float>(20, 1.0f));
}

}  // namespace
}  // namespace lq::core
