#pragma once
// The face stage of the AI maps: thirteen face-part planes drawn from the landmarks of one face.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/portrait/face_geometry.h"

namespace lq::core {

// Landmark lists of the face mesh, each in drawing order. The eye contours are in face_geometry.h
// (first eye = eye A, second eye = eye B).
namespace face_mesh {
inline constexpr std::array<std::size_t, 20> outer_lips{61,  146, 91,  181, 84,  17, 314, 405, 321, 375,
                                                        291, 409, 270, 269, 267, 0,  37,  39,  40,  185};
inline constexpr std::array<std::size_t, 20> inner_lips{78,  95,  88,  178, 87,  14, 317, 402, 318, 324,
                                                        308, 415, 310, 311, 312, 13, 82,  81,  80,  191};
inline constexpr std::array<std::size_t, 9> eye_a_lower_lid{33, 7, 163, 144, 145, 153, 154, 155, 133};
inline constexpr std::array<std::size_t, 9> eye_b_lower_lid{263, 249, 390, 373, 374, 380, 381, 382, 362};
inline constexpr std::array<std::size_t, 9> eye_a_upper_lid{33, 246, 161, 160, 159, 158, 157, 173, 133};
inline constexpr std::array<std::size_t, 9> eye_b_upper_lid{263, 466, 388, 387, 386, 385, 384, 398, 362};
inline constexpr std::array<std::size_t, 10> brow_a{70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
inline constexpr std::array<std::size_t, 10> brow_b{300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
inline constexpr std::array<std::size_t, 36> face_oval{10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                                       397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                                       172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
inline constexpr std::size_t nose_tip = 1;
inline constexpr std::size_t below_nose = 2;
inline constexpr std::size_t cheek_a = 50;
inline constexpr std::size_t cheek_b = 280;
inline constexpr std::size_t chin = 152;
inline constexpr std::size_t nose_base_a = 98;
inline constexpr std::size_t nose_base_b = 327;
inline constexpr std::size_t nose_wing_a = 129;
inline constexpr std::size_t nose_wing_b = 358;
inline constexpr std::size_t mouth_corner_a = 61;
inline constexpr std::size_t mouth_corner_b = 291;
inline constexpr std::size_t eye_a_corner = 33;
inline constexpr std::size_t eye_b_corner = 263;
}  // namespace face_mesh

// Indices into AiMaps::face_parts.
namespace face_part {
inline constexpr std::size_t eyes = 0, lips = 1, teeth = 2, under_eyes = 3, eyelids = 4, lash_line = 5, brows = 6,
                             cheeks = 7, contour = 8, feature_guard = 9, eye_whites = 10, irises = 11, smile_lines = 12;
}

struct GridPoint {
  double x = 0.0;
  double y = 0.0;
};

// One face on the maps' grid: the landmarks, the grid size and the eye-width scale s in pixels.
struct FaceContext {
  std::span<const FacePoint> points;
  std::size_t width = 1;
  std::size_t height = 1;
  double s = 0.0;

  // Landmark i in grid pixels; a missing landmark reads as the grid's centre.
  GridPoint at(std::size_t i) const;
};

// The sizes every face part is measured in, on a W-pixel-wide grid.
struct FaceScales {
  double s = 0.0;      // width of eye B in pixels
  std::size_t r = 1;   // blur radius of the main parts: max(1, round(0.12 s))
  std::size_t rs = 1;  // of the fine parts: max(1, r / 2)
  std::size_t rU = 1;  // of the under-eye areas: max(1, round(0.15 s))
  double f = 0.0;      // width of the face oval in pixels
};
FaceScales face_scales(std::span<const FacePoint> points, std::size_t W);

// The band between the nine points moved down by a * s * taper and by b * s * taper.
std::vector<float> fill_landmark_polygon(const FaceContext& face, const std::array<std::size_t, 9>& list, double b,
                                         double a);
// The lash-line shape along nine points with a wing at the first; side +1 or -1.
std::vector<float> landmark_curve(const FaceContext& face, const std::array<std::size_t, 9>& list, double side);
// Replaces the maps' face-part planes and face points with those of this face.
void build_face_maps(AiMaps& maps, std::vector<FacePoint> points);

}  // namespace lq::core
