#pragma once
// The vision models: depth, portrait segmentation, face detection and landmarks.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lq/ai/engine.h"
#include "lq/core/aimaps.h"
#include "lq/core/image.h"

namespace lq::ai {

struct WorkingSize {
  std::size_t width = 0;
  std::size_t height = 0;
  bool operator==(const WorkingSize&) const = default;
};
// The depth model's input size: short side 518, long side a multiple of 14 up to 1792.
WorkingSize depth_working_size(std::size_t width, std::size_t height);
// The photo's relative depth at the model's output size.
std::expected<lq::core::Plane, std::string> estimate_depth(AiEngine& engine, const lq::core::RgbaImage& image);

// The pixel rectangle of a box of fractions: at least one pixel, never outside the photo.
lq::core::PixelRect people_rect(std::size_t width, std::size_t height, const lq::core::FractionBox& box);
// Six class probabilities per cell of a 256 x 256 grid over `box`.
std::expected<lq::core::PeopleMap, std::string> segment_people(GuardedSession* session,
                                                               const lq::core::RgbaImage& image,
                                                               const lq::core::FractionBox& box);

// A square crop of the photo around a face, in photo pixels; it may reach past the edges.
struct FaceCrop {
  double ox = 0.0;
  double oy = 0.0;
  double side = 0.0;
};
// The face detector's input: the photo scaled by 640 / its long side into the top-left corner of
// a zero [1, 3, 640, 640] tensor, planes B, G, R, sRGB-encoded 0..255.
std::vector<float> face_detector_input(const lq::core::RgbaImage& image);
// The best face of the detector's outputs (a face inside `fallback`, fractions of the photo,
// ranks first), as the crop three times its size around it; none without a face.
std::optional<FaceCrop> best_detected_face(const std::vector<RunOutput>& outputs, std::size_t width, std::size_t height,
                                           const std::optional<lq::core::FractionBox>& fallback);

// The photo's RGBA value at a continuous position, edges clamped.
std::array<float, 4> bilinear_pixel(const lq::core::RgbaImage& image, double x, double y);
// The people planes and, when a face is found, the face parts of the maps.
std::expected<void, std::string> find_faces(AiEngine& engine, lq::core::AiMaps& maps, const lq::core::RgbaImage& image);

// The face landmark model's input: planar [1, 3, S, S] or interleaved [1, S, S, 3].
struct LandmarkLayout {
  bool planar = false;
  std::size_t size = 256;
  bool operator==(const LandmarkLayout&) const = default;
};
LandmarkLayout landmark_layout(const std::vector<TensorInfo>& inputs);

}  // namespace lq::ai
