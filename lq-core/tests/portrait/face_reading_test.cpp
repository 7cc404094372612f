/*
 * Checks read_face, which measures skin, lips and eyes of a photo through the face part planes,
 * and the spot filter dark_spot_response. The Portrait fixture pairs synthetic maps with a photo
 * of the same face in known colours, so expected readings follow from those colours and the face's
 * proportions. Tests then repaint the photo or blank single planes to see which reading changes,
 * and which input leaves no reading at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "lq/core/gamma.h"
#include "lq/core/portrait/face_maps.h"
#include "lq/core/portrait/face_reading.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::SyntheticFace;
using testing::SyntheticPortraitColours;

// Used for the maps and the photo alike; the loops below index both with one cell number, so the
// two sizes must stay equal.
constexpr std::size_t kGrid = 160;

// The synthetic portrait at the maps' own size, so that each cell reads its own pixel.
struct Portrait {
  AiMaps maps = testing::synthetic_face_maps(kGrid, kGrid);
  RgbaImage photo = testing::synthetic_face_photo(kGrid, kGrid);

  // Colours the cells where `part` is strictly greater than `above`, except those where
  // `unless_part` reaches `unless_above`. Colours are linear, like the photo's pixels, and alpha
  // is left alone.
  void paint(std::size_t part, float above, Rgb colour, std::size_t unless_part = 99, float unless_above = 2.0f) {
    for (std::size_t i = 0; i < kGrid * kGrid; ++i) {
      if (maps.face_parts[part][i] <= above) continue;
      // The default part 99 is no plane, so the bound check has to come first to keep it from
      // being used as an index.
      if (unless_part < face_part_plane_count && maps.face_parts[unless_part][i] >= unless_above) continue;
      photo.pixels[i * 4] = static_cast<float>(colour.r);
      photo.pixels[i * 4 + 1] = static_cast<float>(colour.g);
      photo.pixels[i * 4 + 2] = static_cast<float>(colour.b);
    }
  }
};

// The weights apply to the gamma-encoded channels, not to linear light. They add up to 1, so a
// grey of value v gives to_gamma(v).
double encoded_luma(Rgb c) { return 0.2126 * to_gamma(c.r) + 0.7152 * to_gamma(c.g) + 0.0722 * to_gamma(c.b); }

TEST(ReadFace, MeasuresTheSyntheticPortrait) {
  const Portrait p;
  const auto reading = read_face(p.maps, p.photo);
  ASSERT_TRUE(reading);
  const SyntheticPortraitColours colours;
  EXPECT_NEAR(reading->skin_luma, encoded_luma(colours.skin), 1e-6);
  // Redness is encoded red minus the mean of encoded green and blue, here for the skin colour
  // (0.6, 0.42, 0.33).
  EXPECT_NEAR(reading->redness, to_gamma(0.6) - (to_gamma(0.42) + to_gamma(0.33)) / 2, 1e-6);
  EXPECT_LT(reading->roughness, 0.004);  // flat skin; only the oval's rim differs
  EXPECT_EQ(reading->spots, 0.0);
  EXPECT_EQ(reading->dark_circles, 0.0);
  EXPECT_GT(reading->lip_saturation, 0.4);
  EXPECT_LT(reading->white_saturation, 0.1);  // grey whites, a little iris and skin at their rim
  EXPECT_GT(reading->iris_contrast, 0.15);
  EXPECT_FALSE(reading->eyes_hidden);
  // Face oval 0.4 wide, brows at about -0.195 of the 0.6 height, chin at +0.5: 0.4 / (0.6 * 0.695).
  EXPECT_NEAR(reading->face_ratio, 0.4 / (0.6 * (0.5 + 0.195)), 0.01);
  // Eye height 2 * 0.035 * 0.6 over eye width 2 * 0.09 * 0.4.
  EXPECT_NEAR(reading->eye_open, (0.07 * 0.6) / (0.18 * 0.4), 1e-9);
}

TEST(ReadFace, NoReadingWithoutLandmarksOrCleanSkin) {
  Portrait p;
  AiMaps no_points = p.maps;
  no_points.face_points.reset();
  EXPECT_FALSE(read_face(no_points, p.photo));
  // The landmarks are still present here, so the missing skin alone must prevent a reading.
  p.maps.people[people_plane::face_skin].assign(kGrid * kGrid, 0.0f);
  EXPECT_FALSE(read_face(p.maps, p.photo));
  // Five clean cells are enough, four are not.
  for (const std::size_t cells : {4u, 5u}) {
    AiMaps few = p.maps;
    // The cells are columns 0, 2, 4 and so on of the bottom row, below the face, where no face
    // part covers them and they count as clean.
    for (std::size_t i = 0; i < cells; ++i) few.people[people_plane::face_skin][(kGrid - 1) * kGrid + i * 2] = 1.0f;
    EXPECT_EQ(read_face(few, p.photo).has_value(), cells == 5) << cells;
  }
}

TEST(ReadFace, DarkCirclesOnlyWhenDarkerThanTheCheeks) {
  Portrait dark;
  // Skipping cells with an eyes value of 0.05 or more keeps the paint off the eyes, so only the
  // skin below them gets darker.
  dark.paint(face_part::under_eyes, 0.5f, {0.3, 0.2, 0.15}, face_part::eyes, 0.05f);
  const auto darker = read_face(dark.maps, dark.photo);
  ASSERT_TRUE(darker);
  EXPECT_GT(darker->dark_circles, 0.05);

  Portrait light;
  light.paint(face_part::under_eyes, 0.5f, {0.9, 0.8, 0.7}, face_part::eyes, 0.05f);
  // A lighter under-eye area must give exactly zero, not a negative value.
  EXPECT_EQ(read_face(light.maps, light.photo)->dark_circles, 0.0);

  // Without cheeks the skin's luma stands in for them.
  dark.maps.face_parts[face_part::cheeks].assign(kGrid * kGrid, 0.0f);
  // The skin has one flat colour, so the cheeks and the skin as a whole give nearly the same
  // reference and the two results stay within 0.02.
  const auto no_cheeks = read_face(dark.maps, dark.photo);
  EXPECT_NEAR(no_cheeks->dark_circles, darker->dark_circles, 0.02);
}

TEST(ReadFace, MissingRegionsTakeTheirDefaults) {
  Portrait p;
  p.maps.face_parts[face_part::lips].assign(kGrid * kGrid, 0.0f);
  p.maps.face_parts[face_part::eye_whites].assign(kGrid * kGrid, 0.0f);
  p.maps.face_parts[face_part::under_eyes].assign(kGrid * kGrid, 0.0f);
  p.maps.face_parts[face_part::eyelids].assign(kGrid * kGrid, 0.0f);
  const auto reading = read_face(p.maps, p.photo);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->lip_saturation, 0.5);
  EXPECT_EQ(reading->white_saturation, 0.0);
  EXPECT_EQ(reading->around_eyes_luma, 1.0);
  EXPECT_EQ(reading->iris_contrast, 0.0);  // no whites to compare with
  EXPECT_TRUE(reading->eyes_hidden);
  // The area around the eyes has no colour (hue 0): the difference is the skin's own hue.
  const double r = to_gamma(0.6), g = to_gamma(0.42), b = to_gamma(0.33);
  // Red is the largest channel and blue the smallest, so the hue in degrees is 60 * (g - b) / (r -
  // b).
  EXPECT_NEAR(reading->around_eyes_hue, 60.0 * (g - b) / (r - b), 0.5);
}

TEST(ReadFace, GreySkinHasHueZeroAndCoveredIrisesHideTheEyes) {
  SyntheticPortraitColours grey;
  grey.skin = {0.4, 0.4, 0.4};
  // An iris in the colour of the whites leaves almost no contrast, as when something covers the
  // eyes. It falls below the 0.15 that the visible eyes of the first test exceed.
  grey.iris = grey.eye_white;
  Portrait p;
  p.photo = testing::synthetic_face_photo(kGrid, kGrid, {}, grey);
  const auto reading = read_face(p.maps, p.photo);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->redness, 0.0);
  EXPECT_LT(reading->iris_contrast, 0.15);
  EXPECT_TRUE(reading->eyes_hidden);
}

TEST(ReadFace, SpotsAndRoughnessOfTexturedSkin) {
  Portrait p;
  // One pixel in each 9 x 9 block is darkened, a share of 1 / 81 or about 0.012. The bounds on
  // spots lie on either side of that share.
  for (std::size_t y = 0; y < kGrid; y += 9) {
    for (std::size_t x = 0; x < kGrid; x += 9) {
      float* px = p.photo.pixels.data() + (y * kGrid + x) * 4;
      for (int c = 0; c < 3; ++c) px[c] *= 0.3f;
    }
  }
  const auto reading = read_face(p.maps, p.photo);
  ASSERT_TRUE(reading);
  EXPECT_GT(reading->spots, 0.005);
  EXPECT_LT(reading->spots, 0.03);
  EXPECT_GT(reading->roughness, 0.008);
}

TEST(ReadFace, HostileInputsNeverFail) {
  const Portrait p;
  // A photo of another size, a 1 x 1 photo, 1 x 1 maps.
  EXPECT_TRUE(read_face(p.maps, testing::synthetic_face_photo(37, 91)));
  EXPECT_NO_THROW(read_face(p.maps, new_image(1, 1)));
  AiMaps one = testing::blank_maps(1, 1);
  build_face_maps(one, testing::synthetic_face_points());
  // A single cell can never supply the five clean cells that a reading needs.
  EXPECT_FALSE(read_face(one, p.photo));
  // Short planes read as absent.
  AiMaps short_planes = p.maps;
  // Ten values are far fewer than the 160 * 160 cells, so indexing such a plane by cell would run
  // past its end.
  for (auto& plane : short_planes.face_parts) plane.resize(10);
  short_planes.people[people_plane::face_skin].resize(10);
  EXPECT_FALSE(read_face(short_planes, p.photo));
}

TEST(DarkSpotResponse, DotsRespondLinesDoNot) {
  const std::size_t w = 15, h = 15;
  std::vector<float> dot(w * h, 0.5f), line(w * h, 0.5f);
  dot[7 * w + 7] = 0.2f;
  for (std::size_t x = 0; x < w; ++x) line[7 * w + x] = 0.2f;
  const auto dot_response = dark_spot_response(dot, w, h, 2);
  // The response is the depth of the dot below its surroundings, 0.5 - 0.2 = 0.3. The line's
  // centre is just as dark but must give zero, which keeps hairs and creases from counting as
  // spots.
  EXPECT_FLOAT_EQ(dot_response[7 * w + 7], 0.3f);
  EXPECT_EQ(dot_response[0], 0.0f);
  const auto line_response = dark_spot_response(line, w, h, 2);
  EXPECT_EQ(line_response[7 * w + 7], 0.0f);
  // Only the size matters here: a radius this large must neither overflow the window limits nor
  // read outside the plane.
  EXPECT_EQ(dark_spot_response(dot, w, h, std::size_t{1} << 60).size(), w * h);
}

}  // namespace
}  // namespace lq::core
