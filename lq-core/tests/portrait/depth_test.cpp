/*
 * Checks how a raw depth output is turned into a depth plane and a sky plane on the maps' grid.
 * Larger output values mean nearer, and values at zero or not finite count as far. Percentile
 * levels set the range for depth, far areas form the sky, and near shapes enclosed by sky are
 * moved into it. Small synthetic scenes with known regions are passed through and read back at
 * pixels well inside them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "lq/core/portrait/depth.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::blank_maps;
using testing::plane_from;

// Depth output and maps of the same size, the maps' luma flat (refinement is a local mean).
AiMaps depth_of(std::size_t w, std::size_t h, std::span<const float> output) {
  AiMaps maps = blank_maps(w, h);
  add_depth_maps(maps, Plane(w, h, Floats(output.begin(), output.end())));
  return maps;
}

float max_of(std::span<const float> p) { return *std::max_element(p.begin(), p.end()); }

TEST(DepthLevels, PercentilesOfTheFiniteValues) {
  std::vector<float> v(200);
  for (std::size_t i = 0; i < 200; ++i) v[i] = static_cast<float>(199 - i);  // unsorted 0..199
  const DepthLevels levels = depth_levels(v);
  // One value at either end of the 200 is passed over, so a lone outlier does not set the range.
  EXPECT_EQ(levels.lo, 1.0);
  EXPECT_EQ(levels.hi, 198.0);
  v.push_back(std::numeric_limits<float>::quiet_NaN());
  v.push_back(std::numeric_limits<float>::infinity());
  EXPECT_EQ(depth_levels(v).hi, 198.0);
  const DepthLevels none = depth_levels(std::vector<float>{std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(none.lo, 0.0);
  // Without a finite value the levels fall back to a tiny range in which hi still lies above lo.
  EXPECT_EQ(none.hi, 0.000001);
}

// Both outputs are flat and have no depth to show, yet only the zeros are sky. The sky therefore
// depends on the output's own value, not just on its place within the range.
TEST(AddDepthMaps, ConstantAndZeroOutputs) {
  const AiMaps constant = depth_of(8, 6, std::vector<float>(48, 3.5f));
  EXPECT_EQ(constant.depth, std::vector<float>(48, 0.0f));
  EXPECT_EQ(constant.sky, std::vector<float>(48, 0.0f));
  const AiMaps zeros = depth_of(8, 6, std::vector<float>(48, 0.0f));
  EXPECT_EQ(zeros.depth, std::vector<float>(48, 0.0f));
  EXPECT_EQ(zeros.sky, std::vector<float>(48, 1.0f));
}

TEST(AddDepthMaps, EnclosedNearRegionsJoinTheSky) {
  // Top half far (0), bottom half near (1); near blobs in the sky.
  const std::size_t w = 40, h = 40;
  auto scene = [&](auto blob) {
    return plane_from(w, h, [&](std::size_t c, std::size_t r) { return r >= 20 || blob(c, r) ? 1.0 : 0.0; });
  };
  const auto bird = depth_of(w, h,
                             scene([](std::size_t c, std::size_t r) { return c >= 15 && c < 25 && r >= 5 && r < 15; }));
  // The blob spans columns 15 to 24 and rows 5 to 14, with far pixels all round it. Row 10, column
  // 20 is well inside, and it must change in both planes: sky 1 and depth 0.
  EXPECT_EQ(bird.sky[10 * w + 20], 1.0f);
  EXPECT_EQ(bird.depth[10 * w + 20], 0.0f);
  EXPECT_EQ(bird.sky[35 * w + 20], 0.0f);
  EXPECT_GT(bird.depth[35 * w + 20], 0.9f);

  // The same rows, but touching the left edge: the shape is not enclosed and may belong to the
  // foreground, so it keeps its depth.
  const auto edge = depth_of(w, h, scene([](std::size_t c, std::size_t r) { return c < 10 && r >= 5 && r < 15; }));
  EXPECT_EQ(edge.sky[10 * w + 2], 0.0f);
  EXPECT_GT(edge.depth[10 * w + 2], 0.9f);

  // A branch hanging from the top edge only is sky too.
  const auto branch = depth_of(w, h, scene([](std::size_t c, std::size_t r) { return c >= 15 && c < 25 && r < 12; }));
  EXPECT_EQ(branch.sky[4 * w + 20], 1.0f);
}

TEST(AddDepthMaps, TooLittleSkyIsNoSky) {
  const std::size_t w = 50, h = 20;  // 1000 pixels
  std::vector<float> out(w * h, 1.0f);
  out[0] = 0.0f;  // 0.1 % far
  // One far pixel in 1000 is treated as noise and the whole sky plane stays empty; three are
  // enough. The second check asks only for more than 0, because the local mean spreads such a
  // small area thin.
  EXPECT_EQ(max_of(depth_of(w, h, out).sky), 0.0f);
  out[1] = out[2] = 0.0f;  // 0.3 % far
  EXPECT_GT(max_of(depth_of(w, h, out).sky), 0.0f);
}

TEST(AddDepthMaps, NonFiniteValuesAreFarAndHaveNoDepth) {
  const std::size_t w = 20, h = 20;
  Floats out = plane_from(w, h, [](std::size_t c, std::size_t) { return 1.0 + c; });
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t c = 0; c < w; ++c) {
      // Even columns hold infinity and odd ones NaN. Infinity must not pass for very near,
      // although large finite values do.
      out[r * w + c] = (c % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }
  }
  const AiMaps maps = depth_of(w, h, out);
  EXPECT_EQ(maps.sky[2 * w + 10], 1.0f);
  EXPECT_EQ(maps.depth[2 * w + 10], 0.0f);
  // Comparisons with NaN are false, so this also catches a NaN that leaked into the plane.
  for (float v : maps.depth) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(AddDepthMaps, ResetsSubjectDepthAndFitsAnyOutputSize) {
  AiMaps maps = blank_maps(20, 13);
  testing::set_people(maps, Floats(260, 1.0f));
  maps.depth = Floats(260, 0.5f);
  // The subject's depth is asked for first, so that there is a result from the old plane for the
  // next call to clear. Keeping it would describe a depth plane that has been replaced.
  EXPECT_DOUBLE_EQ(subject_depth(maps), 0.5);
  add_depth_maps(maps, Plane(7, 5, std::vector<float>(35, 2.0f)));
  EXPECT_FALSE(maps.subject_depth.value());
  // The 7 x 5 output is stretched to 20 * 13 = 260 values, although the two shapes differ in
  // proportion.
  EXPECT_EQ(maps.depth.size(), 260u);
  EXPECT_EQ(maps.sky.size(), 260u);

  AiMaps one = blank_maps(1, 1);
  add_depth_maps(one, Plane(1, 1, std::vector<float>{0.0f}));
  EXPECT_EQ(one.sky, std::vector<float>{1.0f});
}

}  // namespace
}  // namespace lq::core
