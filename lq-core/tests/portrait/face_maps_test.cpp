/*
 * Checks the planes that build_face_maps derives from face landmarks, together with the helpers
 * beneath it: face_scales for the sizes, landmark_curve and fill_landmark_polygon for single
 * shapes. Some tests build the maps from a synthetic face and probe them at places given relative
 * to that face. Others put a few landmarks on known pixels, so that the expected value at a pixel
 * can be worked out by hand. The last test feeds broken landmarks and asks only for the right
 * sizes and for values from 0 to 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/portrait/face_maps.h"
#include "lq/core/testing/synthetic_maps.h"

namespace lq::core {
namespace {

using testing::blank_maps;
using testing::synthetic_face_points;

// Value of face part `part` at the grid pixel nearest to the landmark-space point (x, y).
float part_at(const AiMaps& maps, std::size_t part, FacePoint p) {
  // Coordinate 0 is the centre of the first column and 1 that of the last, hence width - 1. On a
  // 200 pixel grid x = 0.5 gives 99.5, which lround takes to 100. The point must lie inside the
  // picture: a negative result would turn into a huge index in the cast.
  const auto col = static_cast<std::size_t>(std::lround(p.x * (maps.width - 1)));
  const auto row = static_cast<std::size_t>(std::lround(p.y * (maps.height - 1)));
  return maps.face_parts[part][row * maps.width + col];
}

TEST(FaceScales, MeasuredOnTheEyeAndTheFace) {
  std::vector<FacePoint> points(478, FacePoint{0.5, 0.5});
  // The contour alternates between x = 0.6 and 0.64, so the eye is 0.04 wide, or 40 pixels at
  // width 1000. The oval below spans 0.3 to 0.7, which gives f = 400. The tolerance of 1e-9 also
  // pins the factor: multiplying by 999 would give 39.96.
  for (std::size_t k = 0; k < 16; ++k) points[second_eye_contour[k]] = {0.6 + 0.04 * (k % 2), 0.4};
  for (std::size_t k = 0; k < 36; ++k) points[face_mesh::face_oval[k]] = {0.3 + 0.4 * (k % 2), 0.5};
  const FaceScales scales = face_scales(points, 1000);
  EXPECT_NEAR(scales.s, 40.0, 1e-9);
  EXPECT_EQ(scales.r, 5u);
  EXPECT_EQ(scales.rs, 2u);
  EXPECT_EQ(scales.rU, 6u);
  EXPECT_NEAR(scales.f, 400.0, 1e-9);
}

TEST(BuildFaceMaps, PartsLieWhereTheFaceHasThem) {
  const testing::SyntheticFace face;
  const AiMaps maps = testing::synthetic_face_maps(200, 200, face);
  ASSERT_EQ(maps.face_parts.size(), face_part_plane_count);
  ASSERT_TRUE(maps.face_points);
  EXPECT_EQ(maps.face_points->size(), 478u);
  for (const auto& plane : maps.face_parts) {
    ASSERT_EQ(plane.size(), 200u * 200u);
    // A NaN fails both comparisons, so this range check rejects it as well.
    for (float v : plane) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  }
  // face.at takes offsets from the middle of the face as fractions of its width and height, so the
  // probes follow the face if it is moved or resized.
  const FacePoint eye_a = face.at(-0.2, -0.1), eye_b = face.at(0.2, -0.1);
  const FacePoint corner = face.at(-0.2 - 0.07, -0.1);  // inside eye A, off the iris
  EXPECT_GT(part_at(maps, face_part::eyes, eye_a), 0.9f);
  EXPECT_GT(part_at(maps, face_part::eyes, eye_b), 0.9f);
  EXPECT_GT(part_at(maps, face_part::irises, eye_a), 0.5f);
  // The whites are compared between two spots of the same eye: the iris must lower the plane at
  // the centre, while the corner keeps more of it.
  EXPECT_GT(part_at(maps, face_part::eye_whites, corner), part_at(maps, face_part::eye_whites, eye_a));
  EXPECT_GT(part_at(maps, face_part::lips, face.at(0.0, 0.3)), 0.5f);
  EXPECT_GT(part_at(maps, face_part::brows, face.at(-0.2, -0.195)), 0.5f);
  // The eye's half height is 0.035, so this probe sits 0.04 below its lower edge. The eyelid probe
  // further down sits 0.02 above the upper edge in the same way.
  EXPECT_GT(part_at(maps, face_part::under_eyes, face.at(-0.2, -0.1 + 0.035 + 0.04)), 0.3f);
  // Exactly zero, since the under-eye area must not run into the eye itself.
  EXPECT_EQ(part_at(maps, face_part::under_eyes, eye_a), 0.0f);
  EXPECT_GT(part_at(maps, face_part::eyelids, face.at(-0.2, -0.1 - 0.035 - 0.02)), 0.3f);
  EXPECT_GT(part_at(maps, face_part::cheeks, face.at(-0.25, 0.1)), 0.8f);
  EXPECT_EQ(part_at(maps, face_part::feature_guard, face.at(0.0, 0.125)), 1.0f);  // the nose base
  EXPECT_EQ(part_at(maps, face_part::feature_guard, face.at(-0.4, 0.0)), 0.0f);
  EXPECT_GT(part_at(maps, face_part::smile_lines, face.at(-0.12, 0.2)), 0.1f);
  for (std::size_t part = 0; part < face_part_plane_count; ++part) {
    EXPECT_EQ(part_at(maps, part, {0.02, 0.02}), 0.0f) << "part " << part << " outside the face";
  }
}

TEST(BuildFaceMaps, ContourStaysOffTheNoseLineTheUpperFaceAndTheChin) {
  const testing::SyntheticFace face;
  const AiMaps maps = testing::synthetic_face_maps(200, 200, face);
  const auto& contour = maps.face_parts[face_part::contour];
  // f is in pixels here. With an oval 0.4 wide on 200 pixels it is about 80, so reach is about 3.4
  // and the empty band around the nose line extends about 6.2 pixels to each side.
  const FaceScales scales = face_scales(*maps.face_points, 200);
  const double cheek_y = face.at(0, 0.08).y * 199, chin_y = face.at(0, 0.5).y * 199;
  const double nose_x = face.at(0, 0.08).x * 199;
  float total = 0;
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 200; ++x) {
      const float v = contour[y * 200 + x];
      total += v;
      const double reach = 0.03 * scales.f + 1;  // the plane's blur
      // The limits are moved by the blur's reach towards the region that must be empty, because
      // the blur may carry contour a little way past its unblurred edge.
      if (std::fabs(x - nose_x) < 0.12 * scales.f - reach || y < cheek_y - 0.05 * scales.f - reach ||
          y > chin_y + reach) {
        ASSERT_EQ(v, 0.0f) << x << "," << y;
      }
    }
  }
  // Without this an entirely empty contour plane would pass the loop above.
  EXPECT_GT(total, 10.0f);
}

// A 200 x 200 grid whose face oval spans half of it (f = 100) and nose line at x = 100.
std::vector<FacePoint> measured_points() {
  std::vector<FacePoint> points(478, FacePoint{0.5, 0.5});
  // One oval point at 0.25 and the others at 0.75 are enough to fix the width: 0.5 * 200 = 100.
  // With f = 100, a factor such as 0.13 f is simply 13 pixels.
  for (std::size_t k = 0; k < 36; ++k) points[face_mesh::face_oval[k]] = {k == 0 ? 0.25 : 0.75, 0.5};
  // Dividing by 199 undoes the later multiplication by width - 1, so the landmark falls on pixel
  // 100 itself. The tests below write their pixel positions in the same way.
  points[face_mesh::nose_tip] = {100.0 / 199, 0.5};
  return points;
}

TEST(BuildFaceMaps, CheekShape) {
  auto points = measured_points();
  // The centre moves 0.03 f away from the nose and 0.02 f down: 60 - 3 = 57 and 80 + 2 = 82. On
  // the other side the horizontal shift changes sign, 140 + 3 = 143.
  points[face_mesh::cheek_a] = {60.0 / 199, 80.0 / 199};   // left of the nose: centre (57, 82)
  points[face_mesh::cheek_b] = {140.0 / 199, 80.0 / 199};  // right of it: centre (143, 82)
  AiMaps maps = blank_maps(200, 200);
  build_face_maps(maps, points);
  const auto& cheeks = maps.face_parts[face_part::cheeks];
  EXPECT_FLOAT_EQ(cheeks[82 * 200 + 57], 1.0f);
  EXPECT_FLOAT_EQ(cheeks[82 * 200 + 143], 1.0f);
  EXPECT_NEAR(cheeks[82 * 200 + 57 + 13], std::exp(-1.6), 1e-6);   // one radius (0.13 f) across
  EXPECT_NEAR(cheeks[(82 + 9) * 200 + 57], std::exp(-1.6), 1e-6);  // one radius (0.09 f) down
  // 21 pixels over a radius of 13 is 1.62, just past the cut at 1.6, where the plane must be
  // exactly zero and not merely small.
  EXPECT_EQ(cheeks[82 * 200 + 57 + 21], 0.0f);                     // beyond 1.6 radii
}

TEST(BuildFaceMaps, SmileLineProfile) {
  auto points = measured_points();
  // Nose wing (40, 100) and mouth corner (42, 139): the line runs from (37, 102) to (37, 142).
  points[face_mesh::nose_wing_a] = {40.0 / 199, 100.0 / 199};
  // Both ends move outwards and down, the wing by (-3, +2) and the corner by (-5, +3). That makes
  // the line vertical and 40 pixels long, so t = (row - 102) / 40 and the column alone gives the
  // distance from it.
  points[face_mesh::mouth_corner_a] = {42.0 / 199, 139.0 / 199};
  AiMaps maps = blank_maps(200, 200);
  build_face_maps(maps, points);
  const auto& smile = maps.face_parts[face_part::smile_lines];
  EXPECT_NEAR(smile[122 * 200 + 37], 1.0, 1e-6);             // t = 0.5 on the line
  EXPECT_NEAR(smile[122 * 200 + 41], std::exp(-1.0), 1e-6);  // sigma = 0.04 f away
  // Row 106 is four pixels down the line, where the fade-in from its start has reached one half.
  EXPECT_NEAR(smile[106 * 200 + 37], 0.5, 1e-6);             // t = 0.1
  EXPECT_EQ(smile[101 * 200 + 37], 0.0f);                    // before the start
}

TEST(LandmarkCurve, TheWingPointsAwayFromTheNose) {
  std::vector<FacePoint> points(478, FacePoint{0.5, 0.5});
  // Nine points of a flat upper lid from x = 40 to 80 on row 50 of a 101 x 101 grid.
  for (std::size_t i = 0; i < 9; ++i) points[face_mesh::eye_a_upper_lid[i]] = {(40 + 5.0 * i) / 100, 0.5};
  const FaceContext face{points, 101, 101, 100.0};
  // Looks for ink strictly left of x_limit. With 39 as the limit, column 39 is not examined, so
  // the stroke may spread a pixel past the lid's corner at x = 40 without counting as a wing.
  auto any_left_of = [](const std::vector<float>& m, std::size_t x_limit) {
    for (std::size_t y = 0; y < 101; ++y)
      for (std::size_t x = 0; x < x_limit; ++x)
        if (m[y * 101 + x] > 0) return true;
    return false;
  };
  const auto away = landmark_curve(face, face_mesh::eye_a_upper_lid, -1.0);
  EXPECT_TRUE(any_left_of(away, 39));  // the wing reaches 16 pixels left of the corner
  // With the opposite sign the wing must leave the left corner alone, which shows that the last
  // argument picks the side.
  EXPECT_FALSE(any_left_of(landmark_curve(face, face_mesh::eye_a_upper_lid, 1.0), 39));
}

TEST(FillLandmarkPolygon, BandBelowTheLid) {
  std::vector<FacePoint> points(478, FacePoint{0.5, 0.5});
  // The lid runs from x = 20 to 60 on row 30, so its middle point is i = 4 at x = 40. With f = 50
  // the two factors become 0.46 * 50 = 23 and 0.08 * 50 = 4 pixels.
  for (std::size_t i = 0; i < 9; ++i) points[face_mesh::eye_a_lower_lid[i]] = {(20 + 5.0 * i) / 100, 0.3};
  const FaceContext face{points, 101, 101, 50.0};
  const auto band = fill_landmark_polygon(face, face_mesh::eye_a_lower_lid, 0.46, 0.08);
  // At the middle point (taper 1) the band spans rows 30 + 4 .. 30 + 23.
  EXPECT_EQ(band[33 * 101 + 40], 0.0f);
  // Rows 35 and 52 lie one row inside the band, 33 and 54 one row outside. The edge rows
  // themselves are left unchecked, so rounding there cannot break the test.
  EXPECT_EQ(band[35 * 101 + 40], 1.0f);
  EXPECT_EQ(band[52 * 101 + 40], 1.0f);
  EXPECT_EQ(band[54 * 101 + 40], 0.0f);
}

TEST(BuildFaceMaps, WithoutIrisPointsTheIrisesComeFromTheContours) {
  testing::SyntheticFace face;
  // The face then has 468 points instead of 478, and code that reads an iris index without
  // checking the size would run past the end.
  face.iris_points = false;
  const AiMaps maps = testing::synthetic_face_maps(200, 200, face);
  EXPECT_EQ(maps.face_points->size(), 468u);
  EXPECT_GT(part_at(maps, face_part::irises, face.at(-0.2, -0.1)), 0.5f);
}

TEST(BuildFaceMaps, HostileLandmarksGiveUsablePlanes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::vector<FacePoint>> cases{
      {},
      std::vector<FacePoint>(478, FacePoint{nan, nan}),
      std::vector<FacePoint>(478, FacePoint{1e12, -1e12}),
      std::vector<FacePoint>(12, FacePoint{0.2, 0.7}),
  };
  auto wild = synthetic_face_points();
  // Every third point is spoiled with a changing mix: point 0 becomes (-5, 9), point 3 (inf, NaN),
  // point 6 (-5, NaN) and point 15 (inf, 9). The points between them stay valid, so finite and
  // non-finite values meet in one shape.
  for (std::size_t i = 0; i < wild.size(); i += 3) wild[i] = {i % 2 ? inf : -5.0, i % 5 ? nan : 9.0};
  cases.push_back(wild);
  auto huge_face = synthetic_face_points();
  // Keeps the shape of the face but makes it a million times larger than the picture, so loops
  // over a shape's extent must be cut to the grid.
  for (auto& p : huge_face) p = {(p.x - 0.5) * 1e6, (p.y - 0.5) * 1e6};
  cases.push_back(huge_face);
  // Width 1 makes width - 1 zero, and the height of size + 1 reveals swapped dimensions.
  for (const std::size_t size : {1u, 2u, 37u}) {
    for (const auto& points : cases) {
      AiMaps maps = blank_maps(size, size + 1);
      build_face_maps(maps, points);
      ASSERT_EQ(maps.face_parts.size(), face_part_plane_count);
      EXPECT_EQ(maps.face_points->size(), points.size());
      for (const auto& plane : maps.face_parts) {
        ASSERT_EQ(plane.size(), size * (size + 1));
        for (float v : plane) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace lq::core
