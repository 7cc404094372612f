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

std::uint64_t checksum(const RgbaImage& img) { return testing::bits_checksum(img.pixels); }

TEST(RenderChecksum, FixedEditsKeepTheirBitsWholeAndTiled) {
  const auto steps = testing::two_basic_steps();
  struct Case {
    std::size_t w, h;
    bool tiled;
    std::uint64_t expected;
  };
  // The 512-pixel square is 4 MiB of pixels, the size from which buffers are pooled.
  const Case cases[] = {{512, 512, false, 0x3c69dc2106e3c187ull}, {2400, 24, true, 0xf35fcff331cfb44dull}};
  for (const Case& c : cases) {
    const RgbaImage picture = testing::textured_picture(c.w, c.h);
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
  const RgbaImage picture = testing::textured_picture(300, 200);
  for (const Case& c : cases) {
    auto out = apply_basic(picture, c.params, RenderContext{.full_size = true});
    ASSERT_TRUE(out);
    EXPECT_EQ(checksum(*out), c.expected) << c.what << std::hex << " got 0x" << checksum(*out);
  }
}

}  // namespace
}  // namespace lq::core
