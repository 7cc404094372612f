#pragma once
// Boxes and circles of a face from its landmarks (fractions of the picture's width and height,
// in the face mesh's point order: 468 points, or 478 with the iris points).
#include <array>
#include <cstddef>
#include <span>

#include "lq/core/aimaps.h"

namespace lq::core {

// Centre of a set of landmarks and its horizontal extent.
struct LandmarkBox {
  double cx = 0.0;
  double cy = 0.0;
  double span = 0.0;
};

// Centre and radius of an iris, the radius in units of the picture's width.
struct IrisCircle {
  double cx = 0.0;
  double cy = 0.0;
  double r = 0.0;
};

// The contours of the first and second eye.
inline constexpr std::array<std::size_t, 16> first_eye_contour{33,  7,   163, 144, 145, 153, 154, 155,
                                                               133, 173, 157, 158, 159, 160, 161, 246};
inline constexpr std::array<std::size_t, 16> second_eye_contour{263, 249, 390, 373, 374, 380, 381, 382,
                                                                362, 398, 384, 385, 386, 387, 388, 466};

// Mean point and x extent of the chosen landmarks; an index beyond the list reads the centre
// (0.5, 0.5). No indices give a NaN centre and a span of -infinity.
LandmarkBox landmark_box(std::span<const FacePoint> landmarks, std::span<const std::size_t> indices);
// The two iris circles, first eye first; `aspect` is the picture's width / height.
std::array<IrisCircle, 2> iris_circles(std::span<const FacePoint> landmarks, double aspect);

}  // namespace lq::core
