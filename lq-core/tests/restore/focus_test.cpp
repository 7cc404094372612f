#include <gtest/gtest.h>

#include <cmath>

#include "lq/core/restore/focus.h"

namespace lq::core {
namespace {

RgbaImage picture(std::size_t w, std::size_t h, float (*value)(std::size_t, std::size_t)) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) img.row(y)[x * 4 + c] = c == 3 ? 1.0f : value(x, y);
  return img;
}

float checker(std::size_t x, std::size_t y) { return (x + y) % 2 ? 0.8f : 0.2f; }

TEST(FocusMap, DegenerateSizesFlatAndEvenTexturesGiveZeros) {
  EXPECT_TRUE(focus_map(picture(64, 64, checker), 0, 50).empty());
  for (const auto& out : {focus_map(picture(3, 100, checker), 20, 30), focus_map(picture(100, 3, checker), 7, 5),
                          focus_map(picture(64, 64, [](std::size_t, std::size_t) { return 0.5f; }), 64, 64),
                          focus_map(picture(64, 64, checker), 64, 64)}) {
    ASSERT_FALSE(out.empty());
    for (float v : out) ASSERT_EQ(v, 0.0f);
  }
  EXPECT_EQ(focus_map(picture(3, 100, checker), 20, 30).size(), 600u);
}

TEST(FocusMap, AHalfTexturedPictureIsInFocusOnItsTexturedHalf) {
  const RgbaImage img = picture(64, 64, [](std::size_t x, std::size_t y) { return x < 32 ? checker(x, y) : 0.5f; });
  const auto out = focus_map(img, 64, 64);
  ASSERT_EQ(out.size(), 64u * 64u);
  // Rows 0 and 1 meet the corner of the checkerboard at the top edge, where the column blurs
  // repeat the first row; every other row shows the stated profile.
  for (std::size_t y = 2; y < 64; ++y) {
    for (std::size_t x = 0; x < 32; ++x) ASSERT_NEAR(out[y * 64 + x], 1.0f, 1e-3) << x << "," << y;
    EXPECT_NEAR(out[y * 64 + 32], 0.81f, 0.01f);
    EXPECT_NEAR(out[y * 64 + 33], 0.19f, 0.01f);
    for (std::size_t x = 34; x < 64; ++x) ASSERT_NEAR(out[y * 64 + x], 0.0f, 1e-5) << x << "," << y;
  }
}

TEST(FocusMap, ResizesDilatesAndStaysInRange) {
  const RgbaImage img = picture(80, 60, [](std::size_t x, std::size_t y) { return x < 20 ? checker(x, y) : 0.5f; });
  const auto out = focus_map(img, 1000, 800);  // dilation k = 8, soften radius 22
  ASSERT_EQ(out.size(), 800000u);
  for (float v : out) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  EXPECT_NEAR(out[400 * 1000 + 50], 1.0f, 1e-4);
  EXPECT_EQ(out[400 * 1000 + 900], 0.0f);
  // 1 x N and N x 1 outputs of a valid picture.
  EXPECT_EQ(focus_map(img, 1, 9).size(), 9u);
  EXPECT_EQ(focus_map(img, 9, 1).size(), 9u);
}

}  // namespace
}  // namespace lq::core
