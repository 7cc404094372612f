/*
 * Checks focus_map, which rates each cell of a grid by how much fine texture the picture has there
 * compared with the rest. The pictures are checkerboards next to flat grey, so the sharp side is
 * known in advance.
 */
#include <gtest/gtest.h>

#include <vector>

#include "lq/core/restore/focus.h"

namespace lq::core {
namespace {

// Grey picture: a pixel checkerboard of 0.2 and 0.8 on columns below `textured_columns`, 0.5 elsewhere.
RgbaImage checkerboard(std::size_t w, std::size_t h, std::size_t textured_columns) {
  RgbaImage image = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // The two tones average 0.5, the same as the flat part, so the halves differ in texture and
      // not in mean brightness.
      const float v = x < textured_columns ? ((x + y) % 2 ? 0.8f : 0.2f) : 0.5f;
      float* p = image.row(y) + x * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 1.0f;
    }
  }
  return image;
}

TEST(FocusMapOfAiMaps, HalfTexturedPicture) {
  const auto focus = focus_map(checkerboard(64, 64, 32), 64, 64);
  ASSERT_EQ(focus.size(), 64u * 64u);
  // Away from the top and bottom rows, whose blurs see the picture's edge.
  for (std::size_t y : {4u, 31u, 59u}) {
    for (std::size_t x = 0; x < 32; ++x) EXPECT_NEAR(focus[y * 64 + x], 1.0f, 1e-3) << x << "," << y;
    // Columns 32 and 33 are flat but close to the texture, so the blurs spread some of its focus
    // into them; from column 34 on nothing is left.
    EXPECT_NEAR(focus[y * 64 + 32], 0.81f, 0.01f);
    EXPECT_NEAR(focus[y * 64 + 33], 0.19f, 0.01f);
    for (std::size_t x = 34; x < 64; ++x) EXPECT_NEAR(focus[y * 64 + x], 0.0f, 1e-6) << x << "," << y;
  }
}

TEST(FocusMapOfAiMaps, NothingStandsOutOnFlatOrEvenlyTexturedPictures) {
  // A fully textured picture gives zeros just like a flat one, since focus is relative. The 3 x
  // 100 picture repeats this for a very narrow shape.
  for (const auto& image : {checkerboard(40, 30, 0), checkerboard(40, 30, 40), checkerboard(3, 100, 3)}) {
    for (float v : focus_map(image, 20, 15)) EXPECT_EQ(v, 0.0f);
  }
  EXPECT_TRUE(focus_map(checkerboard(40, 30, 20), 0, 9).empty());
  EXPECT_EQ(focus_map(new_image(1, 1), 2, 2), std::vector<float>(4, 0.0f));
}

}  // namespace
}  // namespace lq::core
