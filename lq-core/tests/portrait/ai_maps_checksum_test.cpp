// The four stages of the AI maps on fixed inputs, pinned by a checksum of the outputs' bits:
// any change of buffer handling, summation order or vector code that moves a single bit of a
// plane shows here. Each stage runs twice in a row, so the second run works on reused buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lq/core/portrait/ai_maps.h"
#include "lq/core/portrait/depth.h"
#include "lq/core/portrait/face_maps.h"
#include "lq/core/portrait/people.h"
#include "lq/core/restore/focus.h"
#include "lq/core/testing/pictures.h"
#include "lq/core/testing/sine.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

// Smooth waves with fine texture on the left half, so the focus map has detail to find.
RgbaImage textured_photo(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double u = double(x) / double(w), v = double(y) / double(h);
      const double fine = x < w / 2 ? 0.04 * double((x * 7 + y * 13) % 5) : 0.0;
      p[0] = float(0.45 + 0.4 * testing::sine(u * 29.0 + v * 7.0) * testing::cosine(v * 11.0) + fine);
      p[1] = float(0.35 + 0.3 * testing::cosine(u * 17.0 - v * 23.0) + fine);
      p[2] = float(0.2 + 0.5 * v + fine);
      p[3] = 1.0f;
    }
  return img;
}

// The values' bits, then their count, so that planes of other lengths never sum alike.
void mix(std::uint64_t& h, std::span<const float> values) {
  testing::mix_bits(h, values);
  h ^= values.size();
  h *= testing::kFnvPrime;
}

std::uint64_t checksum(std::span<const float> values) {
  std::uint64_t h = testing::kFnvStart;
  mix(h, values);
  return h;
}

std::uint64_t checksum(const std::vector<Floats>& planes) {
  std::uint64_t h = testing::kFnvStart;
  for (const auto& p : planes) mix(h, p);
  return h;
}

Plane depth_output(std::size_t w, std::size_t h) {
  std::vector<float> v(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      v[y * w + x] = y < h / 3 ? 0.001f
                               : float(1.0 + 5.0 * double(y) / double(h) + 0.5 * testing::sine(double(x) * 0.05));
  return Plane(w, h, v);
}

std::vector<PeopleMap> people_results() {
  const auto disc = testing::disc_plane(96, 96, 48, 52, 34);
  return {testing::people_map_from(96, 96, disc), testing::people_map_from(96, 96, disc, {0.3, 0.1, 0.7, 0.95})};
}

TEST(AiMapsChecksum, StagesKeepTheirBits) {
  const RgbaImage photo = textured_photo(480, 320);
  for (int run = 0; run < 2; ++run) {
    AiMaps maps = new_ai_maps(photo);
    ASSERT_EQ(maps.width, 480u);
    // The fixtures give every stage something to draw (a checksum of empty planes pins nothing).
    EXPECT_GT(*std::max_element(maps.focus.begin(), maps.focus.end()), 0.9f);
    EXPECT_LT(*std::min_element(maps.focus.begin(), maps.focus.end()), 0.1f);
    EXPECT_EQ(checksum(maps.luma), 0xbd775e1d552a5142ull) << std::hex << checksum(maps.luma);
    EXPECT_EQ(checksum(maps.focus), 0xbaf094c041de7cb1ull) << std::hex << checksum(maps.focus);

    // A model output larger than the maps (area reduction) and one smaller (bilinear).
    add_depth_maps(maps, depth_output(600, 400));
    EXPECT_EQ(checksum(maps.depth) ^ checksum(maps.sky), 0xee79d3f203b67adfull)
        << std::hex << (checksum(maps.depth) ^ checksum(maps.sky));
    add_depth_maps(maps, depth_output(196, 130));
    EXPECT_EQ(checksum(maps.depth) ^ checksum(maps.sky), 0x737f059c31ef00cfull)
        << std::hex << (checksum(maps.depth) ^ checksum(maps.sky));

    build_people_planes(maps, people_results(), 2);
    EXPECT_EQ(checksum(maps.people), 0x1c181af01f35ab21ull) << std::hex << checksum(maps.people);
    build_people_planes(maps, people_results(), 1);
    EXPECT_EQ(checksum(maps.people), 0x503b4ff536b71971ull) << std::hex << checksum(maps.people);

    build_face_maps(maps, testing::synthetic_face_points());
    for (const auto& part : maps.face_parts) EXPECT_GT(*std::max_element(part.begin(), part.end()), 0.2f);
    EXPECT_EQ(checksum(maps.face_parts), 0x3e85b24c7bb408efull) << std::hex << checksum(maps.face_parts);
    testing::SyntheticFace small{.cx = 0.3, .cy = 0.45, .width = 0.25, .height = 0.4, .iris_points = false};
    build_face_maps(maps, testing::synthetic_face_points(small));
    EXPECT_EQ(checksum(maps.face_parts), 0xc0694176944981eeull) << std::hex << checksum(maps.face_parts);
    // A face cut by the picture's edge.
    testing::SyntheticFace edge{.cx = 0.05, .cy = 0.9, .width = 0.5, .height = 0.6};
    build_face_maps(maps, testing::synthetic_face_points(edge));
    EXPECT_EQ(checksum(maps.face_parts), 0xff2afbfaf695c7eeull) << std::hex << checksum(maps.face_parts);
  }
  // The focus map reduced by area and dilated.
  EXPECT_EQ(checksum(focus_map(photo, 300, 200)), 0x23dc7df76f7d1d9cull)
      << std::hex << checksum(focus_map(photo, 300, 200));
}

}  // namespace
}  // namespace lq::core
