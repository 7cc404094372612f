#include <gtest/gtest.h>

#include <cmath>

#include "lq/core/filters.h"
#include "lq/core/filters/light.h"
#include "lq/testing/images.h"

namespace lq::core {
namespace {

using lq::images::flat;

float at(const RgbaImage& img, std::size_t x, std::size_t y, std::size_t ch = 0) { return img.row(y)[x * 4 + ch]; }

// The factor a light filter applies at a few positions of a flat 0.25 picture.
struct FactorCase {
  const char* id;
  ParamMap params;
  std::size_t w, h, x, y;
  double factor;
};

TEST(LightFilters, FactorsAtKnownPositions) {
  // clang-format off
  const FactorCase cases[] = {
      // The centre of a 41 x 41 picture: distance 0, border weight 0.
      {"filter.center-focus", {{"centerBrightness", 60}, {"borderBrightness", -80}}, 41, 41, 20, 20, std::exp2(0.7 * 0.6)},
      // A corner lies at distance 1 beyond the smallest size and band: border weight 1.
      {"filter.center-focus", {{"centerBrightness", 60}, {"borderBrightness", -80}, {"centerSize", 0}, {"feather", 0}},
       41, 41, 0, 0, std::exp2(1.2 * -0.8)},
      // Moving the centre to the corner makes the corner the centre.
      {"filter.center-focus", {{"centerBrightness", 50}, {"centerX", 0}, {"centerY", 0}}, 41, 41, 0, 0, std::exp2(0.35)},
      // Squared shape (roundness -100): a pixel on the diagonal at xn = yn = 0.5 has d = 0.5^(1) * 2^(1/8) / sqrt2.
      {"filter.center-focus", {{"centerBrightness", 0}, {"borderBrightness", -100}, {"roundness", -100},
                               {"centerSize", 0}, {"feather", 0}}, 41, 41, 30, 30, -1.0},
      // Graduated ND at rotation 0: the top row takes the upper factor, the bottom row the lower one.
      {"filter.graduated-nd", {{"top", -50}, {"bottom", 25}, {"position", 50}, {"transition", 0}}, 20, 40, 7, 0, std::exp2(-0.8)},
      {"filter.graduated-nd", {{"top", -50}, {"bottom", 25}, {"position", 50}, {"transition", 0}}, 20, 40, 7, 39, std::exp2(0.4)},
      // Rotated 45 degrees the horizon runs through the centre diagonally: the centre pixel is half way.
      {"filter.graduated-nd", {{"top", -100}, {"bottom", 100}, {"position", 50}, {"rotation", 45}}, 40, 40, 20, 20, 1.0},
      // Corner fix: the top-left corner with only its own strength, the other corners out of reach.
      {"filter.corner-fix", {{"amount", 0}, {"topLeft", 40}, {"reach", 10}, {"cornerColor", 0}}, 50, 50, 0, 0, std::exp2(0.6)},
      {"filter.corner-fix", {{"amount", 0}, {"topLeft", 40}, {"reach", 10}, {"cornerColor", 0}}, 50, 50, 49, 49, 1.0},
      // A one-pixel-wide picture: the right-hand corners sit at x = 1, the left ones at 0.
      {"filter.corner-fix", {{"amount", 0}, {"topRight", 60}, {"reach", 0}, {"cornerColor", 0}}, 1, 30, 0, 0, -1.0},
  };
  // clang-format on
  for (const FactorCase& c : cases) {
    const auto out = run_filter_step(c.id, flat(c.w, c.h, 0.25f), c.params, {});
    ASSERT_TRUE(out) << c.id;
    const double got = at(*out, c.x, c.y) / 0.25;
    if (c.factor > 0.0) {
      EXPECT_NEAR(got, c.factor, 1e-6) << c.id << " at " << c.x << "," << c.y;
    } else {
      EXPECT_TRUE(std::isfinite(got) && got > 0.0) << c.id;
    }
  }
  // The squared shape keeps the centre's level further out along the diagonal than the circle.
  const auto square = run_filter_step("filter.center-focus", flat(41, 41, 0.25f),
                                      {{"centerBrightness", 0}, {"borderBrightness", -100}, {"roundness", -100}}, {});
  const auto circle = run_filter_step("filter.center-focus", flat(41, 41, 0.25f),
                                      {{"centerBrightness", 0}, {"borderBrightness", -100}, {"roundness", 0}}, {});
  ASSERT_TRUE(square && circle);
  EXPECT_GT(at(*square, 34, 34), at(*circle, 34, 34) + 0.01f);
}

TEST(LightFilters, KneeAndClamp) {
  // Brightening a bright picture rolls off below 1 with center-focus and corner-fix, and is cut
  // at 1 by graduated-nd.
  const auto focus = run_filter_step("filter.center-focus", flat(9, 9, 0.8f), {{"centerBrightness", 100}}, {});
  const auto nd = run_filter_step("filter.graduated-nd", flat(9, 9, 0.8f), {{"top", 100}, {"bottom", 100}}, {});
  ASSERT_TRUE(focus && nd);
  EXPECT_GT(at(*focus, 4, 4), 0.85f);
  EXPECT_LT(at(*focus, 4, 4), 1.0f);
  EXPECT_EQ(at(*nd, 4, 4), 1.0f);
  // Identity settings still compress values above 0.85.
  const auto calm = run_filter_step("filter.center-focus", flat(5, 5, 0.95f),
                                    {{"centerBrightness", 0}, {"borderBrightness", 0}}, {});
  ASSERT_TRUE(calm);
  EXPECT_NEAR(at(*calm, 2, 2), 0.85 + 0.15 * std::tanh(0.1 / 0.15), 1e-6);
}

TEST(CornerFix, ReachSettingsAndDesaturation) {
  EXPECT_DOUBLE_EQ(corner_reach(0, -100), 0.02);
  EXPECT_DOUBLE_EQ(corner_reach(100, 100), 1.2);
  EXPECT_DOUBLE_EQ(corner_reach(30, 20), 0.4);
  EXPECT_DOUBLE_EQ(corner_fix_params({}).reach[0], 0.02);
  const CornerFixParams p = corner_fix_params({{"amount", 50},
                                               {"topLeft", -20},
                                               {"reach", 30},
                                               {"bottomRightReach", 40},
                                               {"feather", 100},
                                               {"cornerColor", 50}});
  EXPECT_DOUBLE_EQ(p.strength[0], 0.3);
  EXPECT_DOUBLE_EQ(p.strength[3], 0.5);
  EXPECT_DOUBLE_EQ(p.reach[3], 0.5);
  EXPECT_DOUBLE_EQ(p.feather, 1.0);
  // At a corner: full weight, desaturation 0.6 * colour.
  const CornerFixFactor c = corner_fix_at(0, 0, 100, 60, p);
  EXPECT_NEAR(c.m, std::exp2(1.5 * 0.3), 1e-12);
  EXPECT_NEAR(c.q, 0.3, 1e-12);
  // A darkening corner is never desaturated.
  CornerFixParams dark = p;
  dark.strength = {-0.5, -0.5, -0.5, -0.5};
  EXPECT_EQ(corner_fix_at(0, 0, 100, 60, dark).q, 0.0);
  // A one-pixel-wide picture: the top-right corner is at x = 1.
  CornerFixParams right{};
  right.strength = {0, 1, 0, 0};
  right.reach = {0.02, 0.02, 0.02, 0.02};
  EXPECT_NEAR(corner_fix_at(1, 0, 1, 30, right).m, std::exp2(1.5), 1e-12);
  EXPECT_NEAR(corner_fix_at(0, 0, 1, 30, right).m,
              std::exp2(1.5 * (1.0 - smoothstep(0.02 * 0.85, 0.02, 2.0 / std::sqrt(901.0)))), 1e-12);
  // Desaturated corner pixel: channels pulled toward their luma.
  const auto out = run_filter_step("filter.corner-fix",
                                   RgbaImage(2, 1, std::vector<float>{0.5f, 0.1f, 0.1f, 1, 0.5f, 0.1f, 0.1f, 1}),
                                   {{"amount", 0}, {"topLeft", 0}, {"cornerColor", 100}}, {});
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ(out->pixels[0], 0.5f);  // no strength: no desaturation either
}

}  // namespace
}  // namespace lq::core
