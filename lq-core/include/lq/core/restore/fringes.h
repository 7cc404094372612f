#pragma once
// The pieces of colour-fringe removal (the filter itself is remove_fringes in restore.h).
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/buffer.h"
#include "lq/core/image.h"
#include "lq/core/restore.h"
#include "lq/core/restore/oklab.h"

namespace lq::core {

// The larger (smaller) of two floats; a NaN operand is ignored.
inline float max_f32(float a, float b) { return (b > a || a != a) ? b : a; }
inline float min_f32(float a, float b) { return (b < a || a != a) ? b : a; }

// The channel of `image` sampled bilinearly at cx + (X − cx) t, cy + (Y − cy) t, a full-picture
// point, for an image whose top-left pixel lies at (ox, oy) of the full picture.
float sample_along_segment(const RgbaImage& image, std::size_t channel, double t, double cx, double cy, double ox,
                           double oy, double X, double Y);

// (purple score, green score) of each OKLab pixel, each 0..1.
std::vector<std::pair<float, float>> fringe_scores(std::span<const OkLab> lab, double purple_hue, double green_hue);
std::pair<float, float> fringe_score(const OkLab& lab, double purple_hue, double green_hue);

// The plane folded over each pixel's (2R + 1)^2 window (cut at the borders): rows, then columns.
Floats local_extreme(std::span<const float> plane, std::size_t width, std::size_t height, std::size_t R,
                     float (*combine)(float, float), float start);
// Each pixel's sum over its (2R + 1)^2 window, cut at the borders.
Floats box_sum(std::span<const float> plane, std::size_t width, std::size_t height, std::size_t R);

}  // namespace lq::core
