// Face landmark geometry: landmark boxes and iris circles.
#include "lq/core/portrait/face_geometry.h"

#include <cmath>
#include <limits>

namespace lq::core {

LandmarkBox landmark_box(std::span<const FacePoint> landmarks, std::span<const std::size_t> indices) {
  double sum_x = 0.0;
  double sum_y = 0.0;
  double min_x = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  for (const std::size_t i : indices) {
    const FacePoint p = i < landmarks.size() ? landmarks[i] : FacePoint{0.5, 0.5};
    sum_x += p.x;
    sum_y += p.y;
    if (p.x < min_x) min_x = p.x;  // NaN compares false and is skipped
    if (p.x > max_x) max_x = p.x;
  }
  const double n = static_cast<double>(indices.size());
  return {sum_x / n, sum_y / n, max_x - min_x};
}

namespace {

// Iris centre `centre` with its four rim points following it.
IrisCircle iris_from_points(std::span<const FacePoint> landmarks, std::size_t centre, double aspect) {
  // Reads centre to centre + 4 unchecked; iris_circles tests the landmark count first.
  const FacePoint c = landmarks[centre];
  double sum = 0.0;
  for (std::size_t k = centre + 1; k <= centre + 4; ++k) {
    // Scaling x by the aspect puts both offsets in units of the height; dividing the distance by
    // it returns a fraction of the width. At aspect 2, a dy of 0.02 counts as 0.01.
    const double dx = (landmarks[k].x - c.x) * aspect;
    const double dy = landmarks[k].y - c.y;
    sum += std::sqrt(dx * dx + dy * dy) / aspect;
  }
  return {c.x, c.y, sum / 4.0};
}

IrisCircle iris_from_contour(std::span<const FacePoint> landmarks, std::span<const std::size_t> contour) {
  const LandmarkBox box = landmark_box(landmarks, contour);
  return {box.cx, box.cy, box.span * 0.22};
}

}  // namespace

std::array<IrisCircle, 2> iris_circles(std::span<const FacePoint> landmarks, double aspect) {
  const std::size_t n = landmarks.size();
  // Each eye is decided separately: 475 landmarks give a measured first iris and an estimated
  // second one.
  return {n >= 473 ? iris_from_points(landmarks, 468, aspect) : iris_from_contour(landmarks, first_eye_contour),
          n >= 478 ? iris_from_points(landmarks, 473, aspect) : iris_from_contour(landmarks, second_eye_contour)};
}

}  // namespace lq::core
