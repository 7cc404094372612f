#pragma once
// The AI maps of one photo (depth, sky, people, face parts, focus) and the one way their
// region values are read. What fills them belongs to the AI analysis.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/buffer.h"

namespace lq::core {

// Region kinds read by ai_map_weight. 22 is no kind.
namespace ai_kind {
inline constexpr std::uint8_t skin = 0;
inline constexpr std::uint8_t face = 1;
inline constexpr std::uint8_t hair = 2;
inline constexpr std::uint8_t clothes = 3;
inline constexpr std::uint8_t person = 4;
inline constexpr std::uint8_t background = 5;
inline constexpr std::uint8_t behind_person = 6;
inline constexpr std::uint8_t eyes = 7;
inline constexpr std::uint8_t lips = 8;
inline constexpr std::uint8_t teeth = 9;
inline constexpr std::uint8_t under_eyes = 10;
inline constexpr std::uint8_t eyelids = 11;
inline constexpr std::uint8_t lash_line = 12;
inline constexpr std::uint8_t brows = 13;
inline constexpr std::uint8_t cheeks = 14;
inline constexpr std::uint8_t contour = 15;
inline constexpr std::uint8_t feature_guard = 16;
inline constexpr std::uint8_t eye_whites = 17;
inline constexpr std::uint8_t irises = 18;
inline constexpr std::uint8_t smile_lines = 19;
inline constexpr std::uint8_t depth = 20;
inline constexpr std::uint8_t sky = 21;
inline constexpr std::uint8_t in_focus = 23;
}  // namespace ai_kind

// Indices into AiMaps::people and AiMaps::face_parts.
namespace people_plane {
inline constexpr std::size_t face_skin = 0;
inline constexpr std::size_t body_skin = 1;
inline constexpr std::size_t hair = 2;
inline constexpr std::size_t clothes = 3;
inline constexpr std::size_t person = 4;
inline constexpr std::size_t count = 5;
}  // namespace people_plane
inline constexpr std::size_t face_part_plane_count = 13;

// A landmark: fractions of the picture's width (x) and height (y).
struct FacePoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const FacePoint&) const = default;
};

// The person's typical depth weight, computed once by its first reader. Published maps are
// read from many threads at once: readers that arrive during the computation wait for it.
// Only a holder with exclusive access to the maps may reset it.
class SubjectDepthCell {
 public:
  SubjectDepthCell() = default;
  SubjectDepthCell(const SubjectDepthCell& other) { copy_from(other); }
  SubjectDepthCell& operator=(const SubjectDepthCell& other) {
    if (this != &other) copy_from(other);
    return *this;
  }

  // The stored value; `compute` runs on the first call only.
  template <class F>
  double get_or_compute(F&& compute) const {
    if (computed_.load(std::memory_order_acquire)) return value_;
    std::lock_guard lock(mutex_);
    if (!computed_.load(std::memory_order_relaxed)) {
      value_ = compute();
      computed_.store(true, std::memory_order_release);
    }
    return value_;
  }

  std::optional<double> value() const {
    if (!computed_.load(std::memory_order_acquire)) return std::nullopt;
    return value_;
  }

  // Back to not computed: the depth or people planes were replaced.
  void reset() { computed_.store(false, std::memory_order_relaxed); }

 private:
  void copy_from(const SubjectDepthCell& other) {
    const std::optional<double> v = other.value();
    value_ = v.value_or(0.0);
    computed_.store(v.has_value(), std::memory_order_release);
  }

  mutable std::mutex mutex_;
  mutable std::atomic<bool> computed_{false};
  mutable double value_ = 0.0;
};

// Planes are width * height floats, row-major; an empty plane is absent. They are buffers of the
// pool (lq::Floats): the stages write every value, and a photo's 22 planes would otherwise be
// fresh memory faulted in page by page on every analysis. `Floats(n)` leaves its values unset;
// a plane built by hand starts from `Floats(n, 0.0f)` or a list of values.
struct AiMaps {
  Floats depth;                                       // nearness 0 far .. 1 near, 0 on the sky
  Floats sky;                                         // up to 1 on the sky
  std::vector<Floats> people;                         // empty, or face skin, body skin, hair, clothes, person
  std::vector<Floats> face_parts;                     // empty, or the thirteen face-part planes
  Floats focus;                                       // 1 where the picture is sharp and detailed
  Floats luma;                                        // sRGB-encoded luma of the reduced photo
  std::optional<std::vector<FacePoint>> face_points;  // landmarks of the accepted face
  std::size_t width = 0;
  std::size_t height = 0;
  SubjectDepthCell subject_depth;  // see person_reference_depth
};

// A box in fractions of a picture (or of the AI maps): left, top, right, bottom.
struct FractionBox {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 1.0;
  double y1 = 1.0;
  bool operator==(const FractionBox&) const = default;
};

// One run of the portrait segmentation over a box of a photo: six class scores per cell
// (0 background, 1 hair, 2 body skin, 3 face skin, 4 clothes, 5 other), row-major.
struct PeopleMap {
  std::vector<float> scores;
  std::size_t width = 0;
  std::size_t height = 0;
  FractionBox box;
};
inline constexpr std::size_t people_class_count = 6;

// Weight of AI region `kind` at (u, v), fractions of the picture's width and height; 0..1.
double ai_map_weight(const AiMaps& maps, std::uint8_t kind, double u, double v);
// A plane of the maps at (u, v): u and v limited to 0..1, then sampled bilinearly; 0 when empty.
double sample_ai_plane(const AiMaps& maps, std::span<const float> plane, double u, double v);
// Bilinear sample of a plane at pixel position (x, y), edges clamped.
double sample_bilinear(std::span<const float> values, std::size_t width, std::size_t height, double x, double y);

// The median depth weight of the person pixels (upper median), computed once per maps; 0 without
// depth or people planes, 1 when no pixel is clearly a person.
double person_reference_depth(const AiMaps& maps);
// The same value under the name the maps' stages use.
inline double subject_depth(const AiMaps& maps) { return person_reference_depth(maps); }
// Bounding box of the sizeable people regions of a segmentation, in the map's box; none when no
// cell is a person.
std::optional<FractionBox> find_person_regions(const PeopleMap& map);
// Box of the face-skin regions of the maps, in fractions of the maps; none when missing or smaller
// than 4 map pixels either way.
std::optional<FractionBox> find_person_box(const AiMaps& maps);

}  // namespace lq::core
