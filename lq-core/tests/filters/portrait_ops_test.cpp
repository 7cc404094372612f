#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lq/core/aimaps.h"
#include "lq/core/blur.h"
#include "lq/core/filters/portrait_ops.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

Floats naive_directional_max(const Floats& v, std::size_t w, std::size_t h, std::size_t r, int dx, int dy) {
  Floats out(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float m = -std::numeric_limits<float>::infinity();
      for (long k = -static_cast<long>(r); k <= static_cast<long>(r); ++k) {
        const long xx = static_cast<long>(x) + k * dx, yy = static_cast<long>(y) + k * dy;
        if (xx < 0 || yy < 0 || xx >= static_cast<long>(w) || yy >= static_cast<long>(h)) continue;
        m = std::max(m, v[static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx)]);
      }
      out[y * w + x] = m;
    }
  return out;
}

TEST(DirectionalMax, EqualsTheNaiveWindowedMaximumInAllFourDirections) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{9, 6}, {5, 11}, {1, 7}, {8, 1}}) {
    Floats v(w * h);
    for (float& x : v) x = dist(rng);
    for (std::size_t r : {0u, 1u, 2u, 3u, 5u, 40u}) {
      for (const auto& [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}, {1, -1}}) {
        const Floats got = directional_max(v, w, h, r, dx, dy);
        const Floats want = naive_directional_max(v, w, h, r, dx, dy);
        for (std::size_t i = 0; i < v.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << w << "x" << h << " r=" << r << " dir=" << dx << "," << dy << " i=" << i;
      }
    }
  }
  // A saturated radius is as good as the longest line.
  Floats v(12, 0.0f);
  v[5] = 1.0f;
  for (float x : directional_max(v, 4, 3, std::numeric_limits<std::size_t>::max(), 1, 0)) (void)x;
}

TEST(LineClosingDepth, SpotGetsItsSmallestLineContrastAndALineGetsNone) {
  const std::size_t w = 11, h = 11;
  // A dark pixel in a field that is lighter along the rows than along the diagonals.
  Floats spot(w * h, 0.8f);
  for (std::size_t x = 0; x < w; ++x) spot[5 * w + x] = 0.9f;
  spot[5 * w + 5] = 0.3f;
  Floats d = line_closing_depth(spot, w, h, 2);
  // Along the row its neighbours are 0.9; along the column and the diagonals 0.8: the smallest wins.
  EXPECT_NEAR(d[5 * w + 5], 0.5f, 1e-6f);
  // A dark line one pixel wide: the direction along it does not close it.
  Floats line(w * h, 0.8f);
  for (std::size_t y = 0; y < h; ++y) line[y * w + 4] = 0.2f;
  d = line_closing_depth(line, w, h, 3);
  for (std::size_t y = 0; y < h; ++y) EXPECT_NEAR(d[y * w + 4], 0.0f, 1e-6f);
  // A flat field has no depth anywhere.
  for (float x : line_closing_depth(Floats(w * h, 0.4f), w, h, 2)) EXPECT_EQ(x, 0.0f);
}

TEST(SkinAndArea, GreyIsNeverSkinAndAreaRulesHold) {
  for (double g : {0.0, 0.2, 0.5, 0.8, 1.0}) EXPECT_EQ(skin_weight(g, g, g, 60.0), 0.0);
  EXPECT_GT(skin_weight(0.8, 0.6, 0.5, 30.0), 0.5);  // a typical skin tone in gamma
  EXPECT_EQ(skin_weight(0.3, 0.5, 0.9, 30.0), 0.0);  // blue

  ParamMap p{{"areaX", 10.0}, {"areaY", 10.0}, {"areaSize", 5.0}};
  EXPECT_EQ(area_mask(900.0, 900.0, 1000.0, 1000.0, p), 1.0);  // no area key
  p["area"] = 0.0;
  EXPECT_EQ(area_mask(900.0, 900.0, 1000.0, 1000.0, p), 1.0);
  p["area"] = 1.0;
  EXPECT_EQ(area_mask(100.0, 100.0, 1000.0, 1000.0, p), 1.0);         // at the point
  EXPECT_EQ(area_mask(100.0 + 32.0, 100.0, 1000.0, 1000.0, p), 1.0);  // inside 0.65 * 5 %
  EXPECT_EQ(area_mask(100.0 + 58.0, 100.0, 1000.0, 1000.0, p), 0.0);  // beyond 1.15 * 5 %
  p["areaSize"] = 0.0;                                                // read as 2 %
  EXPECT_EQ(area_mask(100.0 + 12.0, 100.0, 1000.0, 1000.0, p), 1.0);
  EXPECT_EQ(area_mask(100.0 + 24.0, 100.0, 1000.0, 1000.0, p), 0.0);

  // A tile's mask equals the same pixels of the whole picture's mask.
  RgbaImage whole = new_image(40, 30);
  for (std::size_t i = 0; i < whole.pixel_count(); ++i) {
    whole.pixels[i * 4] = 0.5f + 0.01f * float(i % 7);
    whole.pixels[i * 4 + 1] = 0.3f;
    whole.pixels[i * 4 + 2] = 0.2f;
    whole.pixels[i * 4 + 3] = 1.0f;
  }
  const ParamMap around{{"area", 1.0}, {"areaX", 40.0}, {"areaY", 50.0}, {"areaSize", 30.0}};
  const Floats full = skin_area_mask(whole, around, 30.0, Region{40, 30, 0, 0});
  const RgbaImage tile = crop_image(whole, 13, 7, 20, 15);
  const Floats part = skin_area_mask(tile, around, 30.0, Region{40, 30, 13, 7});
  for (std::size_t y = 0; y < 15; ++y)
    for (std::size_t x = 0; x < 20; ++x) ASSERT_EQ(part[y * 20 + x], full[(y + 7) * 40 + x + 13]);
}

TEST(WeightedBlur, KeepsTheValueWhereThereIsNoWeight) {
  const std::size_t w = 16, h = 8;
  Floats values(w * h), weight(w * h, 0.0f);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 5) * 0.1f;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < 4; ++x) weight[y * w + x] = 1.0f;
  const RenderContext ctx;
  const auto bw = blur_plane(ctx, weight, w, h, 2.0);
  auto out = weighted_blur(ctx, values, weight, *bw, w, h, 2.0);
  ASSERT_TRUE(out);
  for (std::size_t y = 0; y < h; ++y) {
    EXPECT_EQ((*out)[y * w + 15], values[y * w + 15]);  // far from any weight
    EXPECT_GT((*out)[y * w + 0], 0.0f);
  }
  // The blur's cancellation is passed on.
  CancelFlag flag{true};
  RenderContext stop;
  stop.cancel = &flag;
  EXPECT_FALSE(weighted_blur(stop, values, weight, *bw, w, h, 2.0));
}

TEST(FaceOvalBox, MissingIndicesCountAsTheCentreAndNaNIsSkipped) {
  EXPECT_FALSE(face_oval_box(nullptr));
  AiMaps maps;
  EXPECT_FALSE(face_oval_box(&maps));
  std::vector<FacePoint> pts(468, FacePoint{0.3, 0.4});
  pts[454] = {0.8, 0.45};
  pts[234] = {0.2, std::nan("")};
  pts[152] = {0.5, 0.9};
  maps.face_points = pts;
  auto box = face_oval_box(&maps);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (std::array<double, 4>{0.2, 0.4, 0.8, 0.9}));
  // Only 300 points: indices 338, 454, 389 ... count as (0.5, 0.5) and widen the box to it.
  pts.assign(300, FacePoint{0.1, 0.1});
  maps.face_points = pts;
  box = face_oval_box(&maps);
  EXPECT_EQ(*box, (std::array<double, 4>{0.1, 0.1, 0.5, 0.5}));
}

}  // namespace
}  // namespace lq::core

namespace lq::core {
namespace {

// AI lookups follow the reshaping: a pixel reads the maps where the warp says its content came from.
TEST(AiPlaneAtPixels, ReadsThroughTheWarp) {
  AiMaps maps;
  maps.width = 32;
  maps.height = 16;
  std::vector<float> ramp(32 * 16);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i % 32) / 31.0f;
  WarpModel warp;
  warp.strokes.push_back(PushStroke{0.3, 0.5, 0.5, 0.5, 0.3});
  warp.aspect = 2.0;
  RenderContext plain, warped;
  warped.warp = &warp;
  const Floats a = ai_plane_at_pixels(plain, maps, ramp, 40, 20);
  const Floats b = ai_plane_at_pixels(warped, maps, ramp, 40, 20);
  float moved = 0.0f;
  for (std::size_t row = 0; row < 20; ++row)
    for (std::size_t col = 0; col < 40; ++col) {
      const auto [u, v] = warp_source_point(warp, col / 39.0, row / 19.0);
      ASSERT_FLOAT_EQ(b[row * 40 + col], static_cast<float>(sample_ai_plane(maps, ramp, u, v)));
      moved = std::max(moved, std::fabs(a[row * 40 + col] - b[row * 40 + col]));
    }
  EXPECT_GT(moved, 0.01f);
  // An absent or short plane reads as 0.
  for (float x : ai_plane_at_pixels(warped, maps, std::vector<float>(5, 1.0f), 40, 20)) EXPECT_EQ(x, 0.0f);
}

}  // namespace
}  // namespace lq::core
