#pragma once
// The AI maps of one photo (depth, sky, people, face parts, focus) and the one way their
// region values are read. What fills them belongs to the AI analysis.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace lq::core {

struct AiMaps;  // fields: see aimaps.cpp's owner; defined below once complete

// Weight of AI region `kind` at (u, v), fractions of the picture's width and height; 0..1.
double ai_map_weight(const AiMaps& maps, std::uint8_t kind, double u, double v);
// Bilinear sample of a plane at pixel position (x, y), edges clamped.
double sample_bilinear(std::span<const float> values, std::size_t width, std::size_t height, double x, double y);

}  // namespace lq::core
