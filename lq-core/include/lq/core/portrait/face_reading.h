#pragma once
// Measuring the face of a photo on its AI maps' grid: skin tone and texture, spots, redness,
// dark circles, smile lines, face shape, eye openness, lips and eye whites, hidden eyes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/image.h"

namespace lq::core {

struct FaceReading {
  double skin_luma = 0.0;         // mean luma of the clean skin
  double roughness = 0.0;         // mean |luma - mean of the eight neighbours| over the clean skin
  double spots = 0.0;             // share of clean-skin cells with a dark-spot response above 0.03
  double redness = 0.0;           // mean of red - (green + blue) / 2 over the clean skin
  double dark_circles = 0.0;      // how much darker the under-eye area is than the cheeks
  double smile_lines = 0.0;       // how much darker the smile-line area is than the cheeks
  double face_ratio = 0.0;        // face width / height from the brows to the chin
  double eye_open = 0.0;          // mean eye height / eye width
  double lip_saturation = 0.0;    // mean saturation of the lips
  double white_saturation = 0.0;  // weighted mean saturation of the eye whites
  double around_eyes_luma = 0.0;  // luma around the eyes relative to the cheeks
  double around_eyes_hue = 0.0;   // hue difference of skin and the area around the eyes, 0..180 degrees
  double iris_contrast = 0.0;     // how much darker the irises are than the eye whites, relative to them
  bool eyes_hidden = false;       // the eyes cannot be retouched (covered, closed or shaded)
};

// The face of the photo, or none without landmarks or with four or fewer clean-skin cells.
std::optional<FaceReading> read_face(const AiMaps& maps, const RgbaImage& photo);

// The weight of region `kind` at every cell of a w x h grid spanning the picture.
std::vector<float> ai_kind_plane(const AiMaps& maps, std::size_t w, std::size_t h, std::uint8_t kind);
// Weighted means of colour triples; 0 when the weights sum to 4 or less.
std::array<double, 3> weighted_mean(std::size_t cells, std::span<const std::array<double, 3>> colours,
                                    const std::function<double(std::size_t)>& weight);
inline double mask_flag_at(std::span<const std::uint8_t> mask, std::size_t i) { return mask[i] ? 1.0 : 0.0; }
// min(a + b, 1) where c < 0.1, else 0.
inline double combined_mask_weight(std::span<const float> a, std::span<const float> b, std::span<const float> c,
                                   std::size_t i) {
  return c[i] < 0.1f ? std::min(static_cast<double>(a[i]) + static_cast<double>(b[i]), 1.0) : 0.0;
}
// Per cell: how much darker it is than its surroundings along every line direction (the smallest
// line closing of radius k minus the value); near 0 on flat areas and along thin lines.
std::vector<float> dark_spot_response(std::span<const float> values, std::size_t width, std::size_t height,
                                      std::size_t k);

}  // namespace lq::core
