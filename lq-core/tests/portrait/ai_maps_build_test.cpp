/*
 * Checks how the working maps for a photo are sized, filled, refined and read. A photo's size is
 * first reduced to a working grid, and luma and focus are computed on that grid while the other
 * planes stay empty. Model outputs of other sizes are then brought onto the same grid with the
 * luma as guide, and a weight is read from the planes at a relative position. The cases lean on
 * odd input: NaN, short buffers and 1 x 1 pictures.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/numeric.h"
#include "lq/core/portrait/ai_maps.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::blank_maps;
using testing::plane_from;

// Sizes are scaled down only, so 800 x 600 stays as it is. For 6000 x 4000 the short side is 4000
// * 1280 / 6000 = 853.3, giving 853. For 100000 x 1 it would be 0.01, so it is held at 1 to keep
// the grid from being empty.
TEST(AiMapsSize, LongSideAtMost1280) {
  struct Case {
    std::size_t w, h;
    MapsSize expected;
  };
  const Case cases[] = {
      {6000, 4000, {1280, 853}}, {4000, 3000, {1280, 960}}, {1280, 5, {1280, 5}},
      {1, 3000, {1, 1280}},      {800, 600, {800, 600}},    {1, 1, {1, 1}},
      {100000, 1, {1280, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ai_maps_size(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(NewAiMaps, LumaAndFocusAtTheWorkingSizeAndNothingElse) {
  RgbaImage photo = new_image(40, 20);
  for (std::size_t i = 0; i < 800; ++i) {
    float* p = photo.pixels.data() + i * 4;
    p[0] = 0.2f, p[1] = 0.5f, p[2] = 0.9f, p[3] = 0.0f;  // alpha is ignored
  }
  photo.pixels[0] = std::numeric_limits<float>::quiet_NaN();  // a non-finite luma reads as 0
  const AiMaps maps = new_ai_maps(photo);
  ASSERT_EQ(maps.width, 40u);
  ASSERT_EQ(maps.height, 20u);
  ASSERT_EQ(maps.luma.size(), 800u);
  ASSERT_EQ(maps.focus.size(), 800u);
  // The weighted sum is taken on the stored values and encoded afterwards; encoding the channels
  // first would give another number.
  const float y = 0.2126f * 0.2f + 0.7152f * 0.5f + 0.0722f * 0.9f;
  EXPECT_FLOAT_EQ(maps.luma[5], static_cast<float>(srgb_encode(y)));
  EXPECT_EQ(maps.luma[0], 0.0f);
  EXPECT_TRUE(maps.depth.empty() && maps.sky.empty() && maps.people.empty() && maps.face_parts.empty());
  EXPECT_FALSE(maps.face_points);
  EXPECT_FALSE(maps.subject_depth.value());
  // A kind whose plane is missing weighs 0 rather than failing. Focus is left out because its
  // plane is already filled here.
  for (int kind = 0; kind < 24; ++kind) {
    if (kind == ai_kind::in_focus) continue;
    EXPECT_EQ(ai_map_weight(maps, static_cast<std::uint8_t>(kind), 0.4, 0.6), 0.0) << kind;
  }

  const AiMaps tiny = new_ai_maps(new_image(1, 1));
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.luma.size(), 1u);
  EXPECT_EQ(tiny.focus.size(), 1u);
}

TEST(RefineAiPlane, ResamplesFollowsTheGuideAndClamps) {
  AiMaps maps = blank_maps(32, 16);
  // A constant output stays constant; values outside 0..1 are clamped, NaN becomes 0.
  for (const auto& [value, expected] : {std::pair{0.25f, 0.25f}, {3.0f, 1.0f}, {-2.0f, 0.0f}}) {
    const auto out = refine_ai_plane(maps, std::vector<float>(8 * 4, value), 8, 4, 0.001);
    ASSERT_EQ(out.size(), 512u);
    // The 8 x 4 output becomes 32 * 16 = 512 values, and a flat input must not pick up any pattern
    // from the resampling.
    for (float v : out) EXPECT_FLOAT_EQ(v, expected);
  }
  std::vector<float> with_nan(32, 0.5f);
  with_nan[3] = std::numeric_limits<float>::quiet_NaN();
  for (float v : refine_ai_plane(maps, with_nan, 8, 4, 0.001)) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);

  // The guide's edge survives: an output split where the luma is split stays split.
  maps.luma = plane_from(32, 16, [](std::size_t c, std::size_t) { return c < 16 ? 0.1 : 0.9; });
  const auto split = plane_from(32, 16, [](std::size_t c, std::size_t) { return c < 16 ? 0.0 : 1.0; });
  const auto out = refine_ai_plane(maps, split, 32, 16, 0.001);
  // Columns 15 and 16 lie on either side of the step, so a plain blur would pull both towards 0.5
  // and fail here.
  EXPECT_LT(out[8 * 32 + 15], 0.05f);
  EXPECT_GT(out[8 * 32 + 16], 0.95f);

  // Hostile sizes: an output shorter than stated, a missing luma, 1 x 1 maps.
  EXPECT_EQ(refine_ai_plane(maps, std::vector<float>(5, 1.0f), 8, 4, 0.001), std::vector<float>(512, 0.0f));
  maps.luma.resize(3);
  EXPECT_EQ(refine_ai_plane(maps, std::vector<float>(32, 0.5f), 8, 4, 0.001).size(), 512u);
  const AiMaps one = blank_maps(1, 1);
  EXPECT_EQ(refine_ai_plane(one, std::vector<float>(12, 0.75f), 4, 3, 0.0002), std::vector<float>{0.75f});
}

TEST(AiMapWeight, PlanesShorterThanTheGridReadAsAbsent) {
  AiMaps maps = blank_maps(4, 4, 1.0f);
  // The grid needs 16 values; 15, 3 and 2 are each too few, even though position 1, 1 or a nearby
  // one might seem readable.
  maps.focus.resize(15);
  maps.depth = Floats(3, 1.0f);
  testing::set_people(maps, Floats(16, 1.0f));
  maps.people[people_plane::person].resize(2);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::in_focus, 1.0, 1.0), 0.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::depth, 1.0, 1.0), 0.0);
  EXPECT_EQ(ai_map_weight(maps, ai_kind::person, 1.0, 1.0), 0.0);
  // With the person plane unreadable the person weight is 0, and the background still weighs a
  // full 1.
  EXPECT_EQ(ai_map_weight(maps, ai_kind::background, 1.0, 1.0), 1.0);
  EXPECT_NO_THROW(ai_map_weight(maps, ai_kind::behind_person, 0.5, 0.5));
}

}  // namespace
}  // namespace lq::core
