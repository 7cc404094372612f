// Full-size renders of the detail, contrast and soft-focus filters: with the proxy equal to
// the picture, the tiles match the whole render wherever a filter's reach stays inside the
// tile apron (its large blurs are replayed from the record pass).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lq/core/pipeline.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

// A long strip (two tiles across) with texture and hard edges: L = 2400 makes the wider
// blurs of these filters exceed 64 pixels, so they are recorded and replayed.
RgbaImage strip_picture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double t = double(x) / double(w);
      const double edge = (x / 300) % 2 ? 0.25 : 0.0;
      p[0] = float(0.4 + edge + 0.3 * std::sin(t * 41.0 + y * 0.3));
      p[1] = float(0.35 + edge + 0.25 * std::cos(t * 29.0 - y * 0.2));
      p[2] = float(0.1 + 0.5 * ((x * 7 + y * 13) % 23) / 22.0);
      p[3] = 1.0f;
    }
  return img;
}

float tiled_difference(const RgbaImage& picture, const std::vector<StepDto>& steps) {
  RenderContext whole_context;
  whole_context.full_size = true;
  auto whole = render_recipe(picture, steps, whole_context, [](auto, auto, auto) {});
  EXPECT_TRUE(whole);
  auto cache = record_tile_stats(picture, picture.width, steps, true, nullptr, nullptr, nullptr);
  EXPECT_TRUE(cache);
  if (!whole || !cache) return 1.0f;
  RgbaImage out = new_image(picture.width, picture.height);
  auto done = render_tiled(
      **cache, picture.width, picture.height, PixelRect{0, 0, picture.width, picture.height}, steps, true, nullptr,
      [&](const PixelRect& r) { return crop_image(picture, r.x, r.y, r.width, r.height); },
      [&](RenderedTile t) {
        for (std::size_t y = 0; y < t.height; ++y) std::copy_n(t.image.row(y), t.width * 4, out.row(t.y + y) + t.x * 4);
      },
      [](std::size_t, std::size_t) {});
  EXPECT_TRUE(done);
  float diff = 0.0f;
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    diff = std::max(diff, std::fabs(out.pixels[i] - whole->pixels[i]));
  return diff;
}

TEST(DetailFiltersTiled, TilesEqualTheWholeRender) {
  struct Case {
    const char* id;
    ParamMap params;
  };
  const Case cases[] = {
      {"filter.local-contrast", {}},
      {"filter.local-contrast", {{"radius", 100}, {"haloGuard", 60}}},  // every blur replayed
      {"filter.local-contrast", {{"radius", 30}, {"haloGuard", 50}, {"amount", -70}}},
      {"filter.sharpen", {{"amount", 100}, {"threshold", 0}}},
      {"filter.pro-contrast", {{"correctCast", 50}, {"correctContrast", 60}, {"dynamicContrast", 80}}},
      {"filter.tonal-contrast", {{"type", 0}}},
      {"filter.tonal-contrast", {{"type", 1}, {"saturation", 40}}},
      {"filter.tonal-contrast", {{"type", 2}, {"shadows", -50}}},
      {"filter.bring-out-details", {}},
      {"filter.bring-out-details", {{"size", 2}, {"micro", 60}, {"contrast", 30}, {"saturation", -20}}},
      {"filter.detail-extractor", {}},
      {"filter.detail-extractor", {{"look", 1}, {"radius", 2}, {"haloGuard", 50}, {"shadows", 40}}},
      {"filter.detail-extractor", {{"radius", 0}, {"haloGuard", 100}, {"highlights", 60}, {"contrast", 50}}},
      {"filter.soft-focus", {}},
      {"filter.soft-focus", {{"size", 100}, {"amount", 90}, {"highlightGlow", 100}}},
  };
  const RgbaImage picture = strip_picture(2400, 24);
  for (const Case& c : cases) {
    const std::vector<StepDto> steps{StepDto{c.id, c.params, 1.0, true}};
    EXPECT_LE(tiled_difference(picture, steps), 1e-5f) << c.id;
  }
}

}  // namespace
}  // namespace lq::core
