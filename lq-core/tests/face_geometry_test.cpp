#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/portrait/face_geometry.h"

namespace lq::core {
namespace {

TEST(LandmarkBox, MeansAndHorizontalSpan) {
  const std::vector<FacePoint> points{{0.1, 0.2}, {0.3, 0.6}, {0.9, 0.0}};
  // An index beyond the list reads the picture's centre, in the mean and in the span.
  const std::vector<std::size_t> indices{0, 1, 5};
  const LandmarkBox box = landmark_box(points, indices);
  EXPECT_DOUBLE_EQ(box.cx, (0.1 + 0.3 + 0.5) / 3);
  EXPECT_DOUBLE_EQ(box.cy, (0.2 + 0.6 + 0.5) / 3);
  EXPECT_DOUBLE_EQ(box.span, 0.5 - 0.1);

  // NaN x values are left out of the span but not of the mean.
  const std::vector<FacePoint> with_nan{{std::nan(""), 0.5}, {0.2, 0.5}, {0.6, 0.5}};
  const std::vector<std::size_t> all{0, 1, 2};
  const LandmarkBox nan_box = landmark_box(with_nan, all);
  EXPECT_TRUE(std::isnan(nan_box.cx));
  EXPECT_DOUBLE_EQ(nan_box.span, 0.4);

  const LandmarkBox empty = landmark_box(points, {});
  EXPECT_TRUE(std::isnan(empty.cx));
  EXPECT_EQ(empty.span, -std::numeric_limits<double>::infinity());
}

// Landmark i at (i / 1000, 0.3 + i / 10000), so contour boxes are easy to predict.
std::vector<FacePoint> mesh(std::size_t n) {
  std::vector<FacePoint> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({i / 1000.0, 0.3 + i / 10000.0});
  return points;
}

void set_iris(std::vector<FacePoint>& points, std::size_t centre, double cx, double cy) {
  points[centre] = {cx, cy};
  points[centre + 1] = {cx + 0.01, cy};  // 0.01 to the right
  points[centre + 2] = {cx, cy + 0.01};  // 0.01 below
  points[centre + 3] = {cx - 0.01, cy};
  points[centre + 4] = {cx, cy - 0.01};
}

TEST(IrisCircles, FromTheEyeContoursWithoutIrisPoints) {
  const auto points = mesh(468);
  const auto circles = iris_circles(points, 1.5);
  const LandmarkBox first = landmark_box(points, first_eye_contour);
  const LandmarkBox second = landmark_box(points, second_eye_contour);
  EXPECT_DOUBLE_EQ(circles[0].cx, first.cx);
  EXPECT_DOUBLE_EQ(circles[0].cy, first.cy);
  EXPECT_DOUBLE_EQ(circles[0].r, (0.246 - 0.007) * 0.22);
  EXPECT_DOUBLE_EQ(circles[1].cx, second.cx);
  EXPECT_DOUBLE_EQ(circles[1].r, (0.466 - 0.249) * 0.22);
}

TEST(IrisCircles, FromTheIrisPointsMeasuredInWidthUnits) {
  auto points = mesh(478);
  set_iris(points, 468, 0.4, 0.5);
  set_iris(points, 473, 0.6, 0.5);
  const auto circles = iris_circles(points, 1.5);
  const double expected_r = (0.01 + 0.01 / 1.5 + 0.01 + 0.01 / 1.5) / 4;
  EXPECT_EQ(circles[0].cx, 0.4);
  EXPECT_EQ(circles[0].cy, 0.5);
  EXPECT_NEAR(circles[0].r, expected_r, 1e-15);
  EXPECT_EQ(circles[1].cx, 0.6);
  EXPECT_NEAR(circles[1].r, expected_r, 1e-15);

  // 473 to 477 points: the first circle from its iris points, the second from the contour.
  auto partial = mesh(475);
  set_iris(partial, 468, 0.4, 0.5);
  const auto mixed = iris_circles(partial, 1.5);
  EXPECT_NEAR(mixed[0].r, expected_r, 1e-15);
  EXPECT_DOUBLE_EQ(mixed[1].r, (0.466 - 0.249) * 0.22);
}

}  // namespace
}  // namespace lq::core
