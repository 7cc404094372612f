#pragma once
// Body and face reshaping as one inverse warp of the whole picture. Positions are fractions of
// the picture's width (x) and height (y); distances measured with x scaled by the aspect are in
// fractions of the height.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lq::core {

// One push of the body brush: content at (x0, y0) moves to (x1, y1) with falloff radius r.
struct PushStroke {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;
  double r = 0.0;
  bool operator==(const PushStroke&) const = default;
};

// A knot of the vertical remapping that stretches the legs.
struct LegKnot {
  double destination_y = 0.0;
  double source_y = 0.0;
};

// A horizontal squeeze band of the body (waist, thighs).
struct WarpBump {
  double centre_y = 0.0;
  double half_height = 0.0;
  double amount = 0.0;
};

struct BodyWarp {
  std::vector<WarpBump> bumps;     // waist, then thighs
  std::vector<float> person_grid;  // grid_columns x grid_rows, row-major
  double centre_x = 0.0;
  double half_width = 0.01;
  double slim_amount = 0.0;
  double neck_line_y = 0.0;  // slimming starts here
  double bottom_y = 0.0;     // bottom of the person
  double feather = 0.0;
  double protect = 0.0;  // 0..1
  std::uint64_t grid_columns = 160;
  std::uint64_t grid_rows = 0;
};

// Left and right torso edge of one row; both NaN when the row has no torso.
struct TorsoEdges {
  double left = 0.0;
  double right = 0.0;
};
inline constexpr std::size_t torso_edge_rows = 240;

struct ArmsWarp {
  std::vector<TorsoEdges> torso_edges;  // torso_edge_rows rows, row r at y = r / 239
  double amount = 0.0;
  double shoulder_y = 0.0;
  double feather = 0.0;
  double arm_middle_y = 0.0;
  double arm_end_y = 0.0;
  double inner_margin = 0.0;   // x units
  double outer_falloff = 0.0;  // x units
  double centre_x = 0.0;
};

// Eye circle: centre and radius in height units.
struct EyeCircle {
  double cx = 0.0;
  double cy = 0.0;
  double r = 0.0;
};

struct FaceWarp {
  std::vector<EyeCircle> eye_circles;  // the person's left eye, then right; none in the fallback
  double centre_x = 0.0;
  double eye_line_y = 0.0;
  double chin_y = 0.0;
  double left_half_width = 0.005;
  double right_half_width = 0.005;
  double slim_amount = 0.0;
  double vline_amount = 0.0;
  double eyes_amount = 0.0;
  double nose_cx = 0.0;
  double nose_cy = 0.0;
  double nose_radius_x = 0.0;  // height units
  double nose_radius_y = 0.0;
  double nose_amount = 0.0;
  double mouth_cx = 0.0;
  double mouth_cy = 0.0;
  double mouth_radius = 0.0;  // height units
  double mouth_amount = 0.0;
  double mouth_line_y = 0.0;  // top of the chin zone
  double brow_line_y = 0.0;
  double face_top_y = 0.0;
  double chin_amount = 0.0;
  double forehead_amount = 0.0;
};

// The reshaping of one render; absent sections are skipped by the sampler.
struct WarpModel {
  std::vector<PushStroke> strokes;
  std::optional<std::vector<LegKnot>> leg_knots;  // from (0, 0) to (1, 1), ascending
  std::optional<BodyWarp> body;
  std::optional<ArmsWarp> arms;
  std::optional<FaceWarp> face;
  double aspect = 1.0;  // picture width / height
};

// The point of the unwarped photo shown at (u, v) of the warped picture; fractions, limited to 0..1.
std::pair<double, double> warp_source_point(const WarpModel& warp, double u, double v);

}  // namespace lq::core
