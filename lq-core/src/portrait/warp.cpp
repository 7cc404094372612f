// The inverse warp: where in the unwarped photo a point of the reshaped picture comes from.
#include "lq/core/portrait/warp.h"

#include <algorithm>
#include <cmath>

#include "lq/core/aimaps.h"
#include "lq/core/numeric.h"

namespace lq::core {

namespace {

// NaN fails both comparisons and passes through unchanged, so s() and warp_source_point test for
// NaN themselves.
double clamp_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Smooth step of t clamped to 0..1; NaN counts as 0.
double s(double t) {
  if (std::isnan(t)) t = 0.0;
  t = clamp_unit(t);
  // Cubic 3t² - 2t³, flat at both ends so effects fade without a visible crease: t = 0.25 gives
  // 0.15625, t = 0.5 gives 0.5.
  return (3.0 - 2.0 * t) * (t * t);
}

// Smooth ramp from a to b; a step at a when both are equal.
double ramp(double a, double b, double y) {
  // Catches a zero feather, where the division below would be by zero.
  if (a == b) return y < a ? 0.0 : 1.0;
  return s((y - a) / (b - a));
}

// A radius of 0.0001 or less (or NaN) counts as 0.0001.
double at_least_tiny(double r) { return r > 0.0001 ? r : 0.0001; }

// Undoes the push strokes. The point at a stroke's end (x1, y1) reads exactly from its start (x0,
// y0), and the shift fades to nothing at radius r.
void apply_strokes(const WarpModel& warp, double& x, double& y) {
  if (warp.strokes.empty()) return;
  // Last stroke first: the map is an inverse, so each stroke must see the point as the later
  // strokes left it.
  for (auto it = warp.strokes.rbegin(); it != warp.strokes.rend(); ++it) {
    const PushStroke& k = *it;
    // Scaling x by the aspect puts both distances in units of the picture height, so the brush is
    // round on screen.
    const double dx = (x - k.x1) * warp.aspect;
    const double dy = y - k.y1;
    const double d = std::sqrt(dx * dx + dy * dy) / k.r;
    // A zero radius makes d infinite or NaN; both fail this test and the stroke is skipped.
    if (d < 1.0) {
      const double q = 1.0 - d * d;
      const double w = q * q;
      x -= (k.x1 - k.x0) * w;
      y -= (k.y1 - k.y0) * w;
    }
  }
  x = clamp_unit(x);
  y = clamp_unit(y);
}

// Piecewise linear map from destination row to source row. Knots must be in rising destination
// order, as leg_knots builds them; with no matching knot, or a NaN y, y stays as it is.
void apply_leg_knots(const std::vector<LegKnot>& knots, double& y) {
  const double c = clamp_unit(y);
  for (std::size_t i = 1; i < knots.size(); ++i) {
    if (!(c <= knots[i].destination_y)) continue;
    const LegKnot& a = knots[i - 1];
    const LegKnot& b = knots[i];
    const double span = b.destination_y - a.destination_y;
    // Two knots can share a destination row, and the interpolation would then divide by zero.
    if (std::fabs(span) < 1e-9) {
      y = a.source_y;
    } else {
      y = a.source_y + (b.source_y - a.source_y) * (c - a.destination_y) / span;
    }
    return;
  }
}

// Scales x about the body centre and leaves y alone. A positive factor reads from farther out,
// which makes the body narrower: centre 0.5, x = 0.6 and f * side = 0.18 read from 0.618.
void apply_body(const BodyWarp& body, double& x, double y, double yc) {
  const double ramp_in = ramp(body.neck_line_y - body.feather, body.neck_line_y, y);
  const double ramp_out = ramp(body.bottom_y, body.bottom_y + body.feather, y);
  double bumps = 0.0;
  for (const WarpBump& b : body.bumps) {
    // 0 at the bump's centre and 1 from half_height outwards; a bump without height gets 1 and so
    // adds nothing.
    const double h = b.half_height == 0.0 ? 1.0 : s(std::fabs(y - b.centre_y) / b.half_height);
    bumps += (1.0 - h) * b.amount;
  }
  // Slimming fades at the neck and below the feet. Bumps need the neck ramp alone, as their own
  // half height already limits them.
  const double f = (1.0 - ramp_out) * ramp_in * body.slim_amount + ramp_in * bumps;
  if (f == 0.0) return;
  // Full effect up to 1.3 half widths from the centre, none from 2.2 on, so the distant background
  // stays still.
  double side = 1.0 - s((std::fabs(x - body.centre_x) / body.half_width - 1.3) / 0.9);
  if (body.protect > 0.0 && side > 0.0) {
    // Dividing the size by the columns, after testing that they are not 0, avoids an overflowing
    // columns * rows.
    check(body.grid_columns > 0 && body.grid_rows > 0 && body.person_grid.size() / body.grid_columns >= body.grid_rows,
          "warp: person grid does not match its size");
    const double gx = static_cast<double>(body.grid_columns - 1) * clamp_unit(x);
    const double gy = static_cast<double>(body.grid_rows - 1) * yc;
    const double m = sample_bilinear(body.person_grid, body.grid_columns, body.grid_rows, gx, gy);
    // Blends between ignoring the grid (protect 0) and following it fully (protect 1). With
    // protect 0.5 an empty cell still keeps half the effect.
    side = side * (m * body.protect + 1.0 - body.protect);
  }
  x = clamp_unit(body.centre_x + (x - body.centre_x) * (f * side + 1.0));
}

bool has_edges(const TorsoEdges& e) { return !std::isnan(e.left) && !std::isnan(e.right); }

// Moves points on the outer side of the torso edge band, between shoulder and arm end. A positive
// amount reads from farther out and so thins the arms.
void apply_arms(const ArmsWarp& arms, double& x, double y, double yc) {
  const double f = ramp(arms.shoulder_y - arms.feather, arms.shoulder_y, y) *
                   (1.0 - ramp(arms.arm_middle_y, arms.arm_end_y, y)) * arms.amount;
  if (f == 0.0) return;
  check(arms.torso_edges.size() >= torso_edge_rows, "warp: torso edge list is short");
  constexpr std::size_t last = torso_edge_rows - 1;
  const double pos = static_cast<double>(last) * yc;
  const std::size_t r = to_index(std::floor(pos), last);
  const std::size_t r2 = std::min(r + 1, last);
  const TorsoEdges& a = arms.torso_edges[r];
  const TorsoEdges& b = arms.torso_edges[r2];
  TorsoEdges e;
  // Interpolates between two rows that both have edges, else uses the one that has them. Blending
  // with a NaN row would lose the point.
  if (has_edges(a) && has_edges(b)) {
    const double w = pos - static_cast<double>(r);
    e = {a.left + (b.left - a.left) * w, a.right + (b.right - a.right) * w};
  } else if (has_edges(a)) {
    e = a;
  } else if (has_edges(b)) {
    e = b;
  } else {
    return;
  }
  if (x <= arms.centre_x) {
    // The band begins inner_margin inside the edge but may not cross the centre, so the two sides
    // cannot overlap.
    const double l = std::min(arms.centre_x, e.left + arms.inner_margin);
    if (x < l) {
      const double t = ramp(0.0, arms.outer_falloff, e.left - x);
      // With edge 0.30, margin 0.05 and f = 0.3, x = 0.30 reads from 0.285. The shift is back to 0
      // at outer_falloff beyond the edge.
      x = x - f * (l - x) * (1.0 - t);
    }
  } else {
    const double l = std::max(arms.centre_x, e.right - arms.inner_margin);
    if (x > l) {
      const double t = ramp(0.0, arms.outer_falloff, x - e.right);
      x = x + f * (x - l) * (1.0 - t);
    }
  }
  x = clamp_unit(x);
}

// Chin and forehead profile along their zone: rises to 1 at m = 1, falls back to 0 at m = 1.6.
double zone_profile(double m) {
  if (m <= 0.0 || m >= 1.6) return 0.0;
  if (m <= 1.0) return s(m);
  return 1.0 - s((m - 1.0) / 0.6);
}

// Each feature works on the point the previous one moved, so the order of the blocks affects the
// result where their zones overlap.
void apply_face(const FaceWarp& face, double aspect, double& x, double& y) {
  if (face.eyes_amount > 0.0) {
    for (const EyeCircle& eye : face.eye_circles) {
      const double dx = (x - eye.cx) * aspect;
      const double dy = y - eye.cy;
      const double d = std::sqrt(dx * dx + dy * dy) / at_least_tiny(eye.r);
      if (d < 1.0) {
        const double q = 1.0 - d * d;
        // A factor below 1 reads closer to the eye centre, which enlarges the eye: amount 0.22
        // gives 0.78 at the centre and 1 at the rim.
        const double k = 1.0 - q * q * face.eyes_amount;
        x = eye.cx + (x - eye.cx) * k;
        y = eye.cy + (y - eye.cy) * k;
      }
    }
  }
  if (face.nose_amount != 0.0) {
    const double qx = (x - face.nose_cx) * aspect / at_least_tiny(face.nose_radius_x);
    const double qy = (y - face.nose_cy) / at_least_tiny(face.nose_radius_y);
    const double q = qx * qx + qy * qy;
    if (q < 1.0) {
      const double p = 1.0 - q;
      // Changes x alone; a positive amount reads from farther out and narrows the nose.
      x = face.nose_cx + (x - face.nose_cx) * (face.nose_amount * (p * p) + 1.0);
    }
  }
  if (face.mouth_amount != 0.0) {
    const double dx = (x - face.mouth_cx) * aspect;
    const double dy = y - face.mouth_cy;
    const double d = std::sqrt(dx * dx + dy * dy) / at_least_tiny(face.mouth_radius);
    if (d < 1.0) {
      const double q = 1.0 - d * d;
      const double k = 1.0 - face.mouth_amount * (q * q);
      x = face.mouth_cx + (x - face.mouth_cx) * k;
      y = face.mouth_cy + (y - face.mouth_cy) * k;
    }
  }
  // Distance from the centre line in half widths of the side the point is on, since a turned face
  // has unequal halves.
  const double a = std::fabs(x - face.centre_x) / (x < face.centre_x ? face.left_half_width : face.right_half_width);
  const double inside = 1.0 - s((a - 1.0) * 2.0);
  if (face.chin_amount != 0.0 && inside > 0.0) {
    const double len = std::max(face.chin_y - face.mouth_line_y, 0.0001);
    const double m = (y - face.mouth_line_y) / len;
    // Reading from higher up moves the chin down. The shift peaks at the chin line, m = 1, with
    // chin_amount * len.
    y = y - face.chin_amount * len * zone_profile(m) * inside;
  }
  if (inside > 0.0 && face.forehead_amount != 0.0) {
    const double len = std::max(face.brow_line_y - face.face_top_y, 0.0001);
    const double m = (face.brow_line_y - y) / len;
    y = y + inside * face.forehead_amount * len * zone_profile(m);
  }
  if (face.slim_amount != 0.0 || face.vline_amount > 0.0) {
    const double m = (y - face.eye_line_y) / std::max(face.chin_y - face.eye_line_y, 0.0001);
    // Grows from 0 at the eye line to 1 at 35% of the way to the chin, then fades out by m = 1.25.
    const double g = s(m / 0.35) * (1.0 - s((m - 1.0) * 4.0));
    if (g > 0.0) {
      const double reach = 1.0 - s((a - 1.1) / 0.7);
      // The slim part is even over the height, while the vline part grows from the eye line to the
      // chin.
      const double amount = face.slim_amount + face.vline_amount * clamp_unit(m);
      x = face.centre_x + (x - face.centre_x) * (reach * amount * g + 1.0);
    }
  }
  x = clamp_unit(x);
  y = clamp_unit(y);
}

}  // namespace

// Runs from the finished picture back to the photo, each step taking the point the step before
// produced. Seen from the photo, the face change therefore comes first and the strokes come last
// on top.
std::pair<double, double> warp_source_point(const WarpModel& warp, double u, double v) {
  double x = u;
  double y = v;
  apply_strokes(warp, x, y);
  if (warp.leg_knots) apply_leg_knots(*warp.leg_knots, y);
  // Taken after the leg step. Row lookups need a value inside the picture, while the ramps use the
  // unclamped y.
  const double yc = clamp_unit(y);
  if (warp.body) apply_body(*warp.body, x, y, yc);
  if (warp.arms) apply_arms(*warp.arms, x, y, yc);
  if (warp.face) apply_face(*warp.face, warp.aspect, x, y);
  // Fractions of the photo, whatever the input was.
  auto limit = [](double f) { return std::isnan(f) ? 0.0 : clamp_unit(f); };
  return {limit(x), limit(y)};
}

}  // namespace lq::core
