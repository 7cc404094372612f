// Fixed edits on fixed pictures, rendered whole and in tiles, pinned by a checksum of the
// output's bits: any change of buffer handling, ordering or vector code that moves a single
// bit shows here. Each picture is rendered twice in a row, so the second render runs on
// reused, dirty buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "lq/core/basic.h"
#include "lq/core/pipeline.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/tiles.h"

namespace lq::core {
namespace {

RgbaImage textured_picture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double u = double(x) / double(w), v = double(y) / double(h);
      p[0] = float(0.45 + 0.4 * std::sin(u * 29.0 + v * 7.0) * std::cos(v * 11.0));
      p[1] = float(0.35 + 0.3 * std::cos(u * 17.0 - v * 23.0));
      p[2] = float((x * 7 + y * 13) % 61) / 60.0f * float(0.2 + 0.8 * v);
      p[3] = 1.0f;
    }
  return img;
}

std::uint64_t checksum(const RgbaImage& img) { return testing::bits_checksum(img.pixels); }

std::vector<StepDto> typical_edit() {
  return {StepDto{"core.basic",
                  {{"exposure", 0.35}, {"contrast", 20.0}, {"highlights", -40.0}, {"shadows", 35.0},
                   {"clarity", 25.0}, {"texture", 15.0}, {"dehaze", 20.0}, {"vibrance", 18.0},
                   {"vignette", -25.0}, {"grain", 20.0}},
                  1.0,
                  true},
          StepDto{"core.basic", {{"contrast", -15.0}, {"saturation", 10.0}, {"glow", 20.0}}, 0.6, true}};
}

TEST(RenderChecksum, FixedEditsKeepTheirBitsWholeAndTiled) {
  const auto steps = typical_edit();
  struct Case {
    std::size_t w, h;
    bool tiled;
    std::uint64_t expected;
  };
  // The 512-pixel square is 4 MiB of pixels, the size from which buffers are pooled.
  const Case cases[] = {{512, 512, false, 0x3c69dc2106e3c187ull}, {2400, 24, true, 0xf35fcff331cfb44dull}};
  for (const Case& c : cases) {
    const RgbaImage picture = textured_picture(c.w, c.h);
    for (int run = 0; run < 2; ++run) {
      std::uint64_t sum = 0;
      if (c.tiled) {
        const auto out = testing::render_tiled_whole(picture, picture, steps);
        ASSERT_TRUE(out);
        sum = checksum(out->image);
      } else {
        auto out = render_recipe(picture, steps, RenderContext{.full_size = true}, [](auto, auto, auto) {});
        ASSERT_TRUE(out);
        sum = checksum(*out);
      }
      EXPECT_EQ(sum, c.expected) << c.w << "x" << c.h << " run " << run << std::hex << " got 0x" << sum;
    }
  }
}

// core.basic on its own over the light stage's other roads: white balance before the gains,
// and gains without the highlight roll-off (exposure down, no temperature), each with the dark
// plane of dehaze.
TEST(RenderChecksum, LightStageRoadsKeepTheirBits) {
  struct Case {
    const char* what;
    BasicParams params;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"white balance",
       {{"wbTemperature", 25.0}, {"wbTint", -8.0}, {"exposure", 0.4}, {"highlights", 30.0}, {"dehaze", 15.0}},
       0xb46c28c886c9cc4bull},
      {"no roll-off",
       {{"exposure", -0.3}, {"contrast", 10.0}, {"dehaze", -20.0}, {"clarity", -15.0}},
       0xca2aa24f9d07a8a4ull},
  };
  const RgbaImage picture = textured_picture(300, 200);
  for (const Case& c : cases) {
    auto out = apply_basic(picture, c.params, RenderContext{.full_size = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(checksum(*out), c.expected) << c.what << std::hex << " got 0x" << checksum(*out);
  }
}

}  // namespace
}  // namespace lq::core
