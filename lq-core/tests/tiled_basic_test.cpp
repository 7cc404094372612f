/*
 * Renders a strip through two "core.basic" steps, once in one piece and once in tiles, and
 * compares the pixels. A separate record pass comes first, only to show that at least one blur is
 * wide enough to be stored. The tiled render is given the picture as its own proxy, so the
 * recorded statistics describe the picture itself and the comparison is about the tiling.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

// A long thin strip: its long side makes the larger "core.basic" blurs wide enough to be
// recorded and replayed (radius above 64 pixels), while the picture stays small.
RgbaImage strip_picture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double t = double(x) / double(w);
      // Red stays within 0.05 to 0.95 and green within 0.05 to 0.75; both vary slowly along the
      // strip, so a wide blur keeps some of their shape. Blue adds fine detail.
      p[0] = float(0.5 + 0.45 * std::sin(t * 37.0 + y * 0.3));
      p[1] = float(0.4 + 0.35 * std::cos(t * 23.0 - y * 0.2));
      p[2] = float((x * 7 + y * 13) % 50) / 49.0f;
      p[3] = 1.0f;
    }
  return img;
}

TEST(TiledBasic, FullSizeTilesEqualTheWholeRenderWhenTheProxyIsThePicture) {
  const RgbaImage picture = strip_picture(2400, 24);
  std::vector<StepDto> steps;
  steps.push_back(StepDto{"core.basic",
                          {{"exposure", 0.3},
                           {"shadows", 40.0},
                           {"highlights", -35.0},
                           {"clarity", 30.0},
                           {"texture", 20.0},
                           {"dehaze", 25.0},
                           {"glow", 30.0},
                           {"vignette", -20.0},
                           {"vibrance", 15.0}},
                          1.0,
                          true});
  // The second step adds a point mask and an opacity below 1, two paths that the first one leaves
  // out.
  steps.push_back(StepDto{"core.basic",
                          {{"contrast", 30.0},
                           {"clarity", -40.0},
                           {"maskUsePoints", 1.0},
                           {"maskP0On", 1.0},
                           {"maskP0X", 20.0},
                           {"maskP0Y", 50.0},
                           {"maskRange", 60.0}},
                          0.7,
                          true});

  auto whole = render_recipe(picture, steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
  ASSERT_TRUE(whole);
  auto cache = record_tile_stats(picture, picture.width, steps, true, nullptr, nullptr, nullptr);
  ASSERT_TRUE(cache);
  std::size_t stored = 0;
  for (const auto& slot : *(*cache)->planes.lock()) stored += slot.values != nullptr;
  EXPECT_GE(stored, 1u);  // at least one blur is replayed from the record pass

  const auto tiled = testing::render_tiled_whole(picture, picture, steps);
  ASSERT_TRUE(tiled);
  // 2400 pixels split into columns of 1536 and 864, and a height of 24 needs one row.
  EXPECT_EQ(tiled->tiles, 2u);
  const RgbaImage& out = tiled->image;
  float diff = 0.0f;
  // The largest difference of a single channel decides, so one wrong pixel at a seam is enough to
  // fail.
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    diff = std::max(diff, std::fabs(out.pixels[i] - whole->pixels[i]));
  EXPECT_LE(diff, 1e-5f);
}

}  // namespace
}  // namespace lq::core
