// Face-part planes: polygons, bands, soft shapes and blurs drawn from the landmarks of one face,
// every size measured on the face itself (the width of one eye, the width of the face).
#include "lq/core/portrait/face_maps.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/raster.h"

namespace lq::core {

GridPoint FaceContext::at(std::size_t i) const {
  const FacePoint p = i < points.size() ? points[i] : FacePoint{0.5, 0.5};
  return {static_cast<double>(width - 1) * p.x, static_cast<double>(height - 1) * p.y};
}

namespace {

using Mask = std::vector<float>;

template <std::size_t N>
Mask fill(const FaceContext& face, const std::array<std::size_t, N>& list) {
  std::array<PolygonPoint, N> polygon;
  for (std::size_t k = 0; k < N; ++k) {
    const GridPoint p = face.at(list[k]);
    polygon[k] = {p.x, p.y};
  }
  return fill_polygon_mask(polygon, face.width, face.height);
}

// Pixels lo .. hi (inclusive) of an axis of `size` pixels: ends truncated, clamped to the grid;
// none when the window misses the grid or is not a number.
struct Range {
  std::size_t lo, hi;
};
std::optional<Range> window(double lo, double hi, std::size_t size) {
  const double first = std::trunc(std::max(lo, 0.0));
  const double last = std::min(std::trunc(hi), static_cast<double>(size - 1));
  if (!(last >= first)) return std::nullopt;
  return Range{to_size(first), to_size(last)};
}

// Pixelwise a = max(a, b).
void max_into(Mask& a, const Mask& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) a[i] = std::max(a[i], b[i]);
}

// max(a - b, 0) pixelwise.
Mask minus(const Mask& a, const Mask& b) {
  Mask out(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::max(a[i] - b[i], 0.0f);
  return out;
}

std::size_t round_radius(double x) { return std::max<std::size_t>(1, to_size(std::round(x))); }

// smoothstep(num / len); a ramp of zero length is a step at 0; not a number gives 0.
double ramp(double num, double len) { return smoothstep(0.0, len, num); }

double taper(std::size_t i) { return 0.35 + 0.65 * std::sin(std::numbers::pi * static_cast<double>(i) / 8.0); }

// A Gaussian cheek of radii rx, ry around c, cut at 1.6 radii.
void add_cheek(Mask& plane, std::size_t W, std::size_t H, GridPoint c, double rx, double ry) {
  const auto xs = window(c.x - 1.6 * rx, c.x + 1.6 * rx, W);
  const auto ys = window(c.y - 1.6 * ry, c.y + 1.6 * ry, H);
  if (!xs || !ys) return;
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double dx = (static_cast<double>(x) - c.x) / rx;
      const double dy = (static_cast<double>(y) - c.y) / ry;
      const float v = static_cast<float>(std::exp(-1.6 * (dx * dx + dy * dy)));
      float& cell = plane[y * W + x];
      if (v > cell) cell = v;
    }
  }
}

// Sets to 1 the pixels of the ellipse with semi-axes ax, ay around c.
void fill_ellipse(Mask& plane, std::size_t W, std::size_t H, GridPoint c, double ax, double ay) {
  const auto xs = window(c.x - ax, c.x + ax, W);
  const auto ys = window(c.y - ay, c.y + ay, H);
  if (!xs || !ys) return;
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double dx = (static_cast<double>(x) - c.x) / ax;
      const double dy = (static_cast<double>(y) - c.y) / ay;
      if (dx * dx + dy * dy <= 1.0) plane[y * W + x] = 1.0f;
    }
  }
}

// Sets to 1 the pixels within rho of c.
void fill_disc(Mask& plane, std::size_t W, std::size_t H, GridPoint c, double rho) {
  const auto xs = window(c.x - rho, c.x + rho, W);
  const auto ys = window(c.y - rho, c.y + rho, H);
  if (!xs || !ys) return;
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double dx = static_cast<double>(x) - c.x;
      const double dy = static_cast<double>(y) - c.y;
      if (dx * dx + dy * dy <= rho * rho) plane[y * W + x] = 1.0f;
    }
  }
}

// A soft line from just outside the nose wing to just outside the mouth corner.
void add_smile_line(Mask& plane, std::size_t W, std::size_t H, GridPoint wing, GridPoint corner, double nx,
                    double f) {
  const double sigma = 0.04 * f;
  const double sign = wing.x < nx ? -1.0 : 1.0;
  const GridPoint a{wing.x + sign * 0.03 * f, wing.y + 0.02 * f};
  const GridPoint b{corner.x + sign * 0.05 * f, corner.y + 0.03 * f};
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = std::max(dx * dx + dy * dy, 0.000001);
  const double reach = 0.12 * f;
  const auto xs = window(std::min(a.x, b.x) - reach, std::max(a.x, b.x) + reach, W);
  const auto ys = window(std::min(a.y, b.y) - reach, std::max(a.y, b.y) + reach, H);
  if (!xs || !ys) return;
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double px = static_cast<double>(x) - a.x, py = static_cast<double>(y) - a.y;
      const double t = clamp01((px * dx + py * dy) / l2);
      const double ex = px - t * dx, ey = py - t * dy;
      const double d = std::sqrt(ex * ex + ey * ey);
      const double value = (1.0 - ramp(t - 0.85, 0.15)) * ramp(t, 0.2) * std::exp(-(d / sigma) * (d / sigma));
      float& cell = plane[y * W + x];
      const float v = static_cast<float>(value);
      if (v > cell) cell = v;
    }
  }
}

// Face parts must stay usable as masks whatever the landmarks were.
Mask finite(Mask plane) {
  for (float& v : plane) {
    if (!std::isfinite(v)) v = 0.0f;
  }
  return plane;
}

}  // namespace

FaceScales face_scales(std::span<const FacePoint> points, std::size_t W) {
  FaceScales scales;
  scales.s = landmark_box(points, second_eye_contour).span * static_cast<double>(W);
  scales.r = round_radius(0.12 * scales.s);
  scales.rs = std::max<std::size_t>(1, scales.r / 2);
  scales.rU = round_radius(0.15 * scales.s);
  scales.f = landmark_box(points, face_mesh::face_oval).span * static_cast<double>(W);
  return scales;
}

std::vector<float> fill_landmark_polygon(const FaceContext& face, const std::array<std::size_t, 9>& list, double b,
                                         double a) {
  std::array<PolygonPoint, 18> polygon;
  for (std::size_t i = 0; i < 9; ++i) {
    const GridPoint q = face.at(list[i]);
    polygon[i] = {q.x, q.y + a * face.s * taper(i)};
  }
  for (std::size_t i = 0; i < 9; ++i) {
    const GridPoint q = face.at(list[8 - i]);
    polygon[9 + i] = {q.x, q.y + b * face.s * taper(8 - i)};
  }
  return fill_polygon_mask(polygon, face.width, face.height);
}

std::vector<float> landmark_curve(const FaceContext& face, const std::array<std::size_t, 9>& list, double side) {
  std::array<PolygonPoint, 19> polygon;
  const GridPoint q0 = face.at(list[0]);
  polygon[0] = {q0.x + 0.16 * face.s * side, q0.y - 0.09 * face.s};
  for (std::size_t i = 0; i < 9; ++i) {
    const GridPoint q = face.at(list[i]);
    polygon[1 + i] = {q.x, q.y - (0.08 - 0.00625 * static_cast<double>(i)) * face.s};
  }
  for (std::size_t i = 0; i < 9; ++i) {
    const GridPoint q = face.at(list[8 - i]);
    polygon[10 + i] = {q.x, q.y + 0.012 * face.s};
  }
  return fill_polygon_mask(polygon, face.width, face.height);
}

void build_face_maps(AiMaps& maps, std::vector<FacePoint> points) {
  using namespace face_mesh;
  const std::size_t W = maps.width, H = maps.height;
  if (W == 0 || H == 0) return;
  const std::size_t cells = checked_mul(W, H);

  // 1. Scales: the width of eye B, the width of the face, the nose line.
  const FaceScales scales = face_scales(points, W);
  const FaceContext face{points, W, H, scales.s};
  const std::size_t r = scales.r, rs = scales.rs, rU = scales.rU;
  const double f = scales.f;
  const double nx = face.at(nose_tip).x;

  // 2-3. Eyes and lips.
  Mask eyes = fill(face, second_eye_contour);
  max_into(eyes, fill(face, first_eye_contour));
  Mask outer = fill(face, outer_lips);
  const Mask mouth = fill(face, inner_lips);
  const Mask lips = minus(outer, mouth);

  // 4-5. Under eyes and eyelids: bands below the lower lids and above the upper lids.
  Mask under = fill_landmark_polygon(face, eye_a_lower_lid, 0.46, 0.08);
  max_into(under, fill_landmark_polygon(face, eye_b_lower_lid, 0.46, 0.08));
  const Mask under_eyes = minus(under, eyes);
  Mask lids = fill_landmark_polygon(face, eye_a_upper_lid, -0.38, 0.0);
  max_into(lids, fill_landmark_polygon(face, eye_b_upper_lid, -0.38, 0.0));
  const Mask eyelids = minus(lids, eyes);

  // 6. Lash lines, their wings pointing away from the nose.
  const double side_a = nx > face.at(eye_a_corner).x ? -1.0 : 1.0;
  const double side_b = nx > face.at(eye_b_corner).x ? -1.0 : 1.0;
  Mask lash = landmark_curve(face, eye_a_upper_lid, side_a);
  max_into(lash, landmark_curve(face, eye_b_upper_lid, side_b));

  // 7. Brows.
  Mask brows = fill(face, brow_a);
  max_into(brows, fill(face, brow_b));

  // 8. Cheeks.
  Mask cheeks(cells, 0.0f);
  for (const std::size_t point : {cheek_a, cheek_b}) {
    const GridPoint p = face.at(point);
    const GridPoint c{p.x + (p.x < nx ? -0.03 * f : 0.03 * f), p.y + 0.02 * f};
    add_cheek(cheeks, W, H, c, 0.13 * f, 0.09 * f);
  }

  // 9-10. The face oval and the contour band along its inner edge.
  const Mask oval = fill(face, face_oval);
  Floats scratch;
  const Mask oval_soft = box_blur_mask(oval, W, H, round_radius(0.05 * f), &scratch);
  const double ya = face.at(cheek_a).y, yb = face.at(cheek_b).y;
  const double yt = yb < ya ? yb : ya;
  const double yc = face.at(chin).y;
  Mask contour(cells);
  par::for_rows(H, [&](std::size_t y) {
    const double fy = static_cast<double>(y);
    const double t1 = ramp(fy - (yt - 0.05 * f), 0.15 * f);
    const double t2 = ramp(fy - (yc - 0.1 * f), 0.1 * f);
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = y * W + x;
      const float rim = std::min(2.0f * oval[i] * (1.0f - oval_soft[i]), 1.0f);
      const double t3 = ramp(std::fabs(static_cast<double>(x) - nx) - 0.12 * f, 0.16 * f);
      contour[i] = static_cast<float>(static_cast<double>(rim) * t1 * (1.0 - t2) * t3);
    }
  });

  // 11. The feature guard: eyes, brows, the whole mouth, lash lines and the nose base, widened.
  Mask guard = eyes;
  max_into(guard, brows);
  max_into(guard, outer);
  max_into(guard, lash);
  {
    const GridPoint p = face.at(nose_base_a), q = face.at(nose_base_b), below = face.at(below_nose);
    const GridPoint c{(p.x + q.x) / 2.0, ((p.y + q.y) / 2.0 + below.y) / 2.0};
    const double half = std::hypot(q.x - p.x, q.y - p.y) / 2.0;
    fill_ellipse(guard, W, H, c, 1.15 * half, 0.55 * half);
  }
  Mask guard_soft = box_blur_mask(guard, W, H, r > std::max(W, H) ? r : 2 * r, &scratch);
  for (float& v : guard_soft) v = std::min(3.0f * v, 1.0f);

  // 12. Irises inside the eye opening, and the eye whites around them.
  Mask iris(cells, 0.0f);
  for (const IrisCircle& circle : iris_circles(points, static_cast<double>(W) / static_cast<double>(std::max<std::size_t>(H, 1)))) {
    const GridPoint c{circle.cx * static_cast<double>(W - 1), circle.cy * static_cast<double>(H - 1)};
    fill_disc(iris, W, H, c, circle.r * static_cast<double>(W - 1));
  }
  Mask irises(cells), whites(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    irises[i] = iris[i] * eyes[i];
    whites[i] = std::max(eyes[i] - iris[i], 0.0f);
  }

  // 13. Smile lines.
  Mask smile(cells, 0.0f);
  add_smile_line(smile, W, H, face.at(nose_wing_a), face.at(mouth_corner_a), nx, f);
  add_smile_line(smile, W, H, face.at(nose_wing_b), face.at(mouth_corner_b), nx, f);

  // 14. The final planes.
  std::vector<std::vector<float>> parts(face_part_plane_count);
  parts[face_part::eyes] = box_blur_mask(eyes, W, H, r, &scratch);
  parts[face_part::lips] = box_blur_mask(lips, W, H, r, &scratch);
  parts[face_part::teeth] = box_blur_mask(mouth, W, H, r, &scratch);
  parts[face_part::under_eyes] = box_blur_mask(under_eyes, W, H, rU, &scratch);
  parts[face_part::eyelids] = box_blur_mask(eyelids, W, H, r, &scratch);
  parts[face_part::lash_line] = box_blur_mask(lash, W, H, rs, &scratch);
  parts[face_part::brows] = box_blur_mask(brows, W, H, rs, &scratch);
  parts[face_part::cheeks] = std::move(cheeks);
  parts[face_part::contour] = box_blur_mask(contour, W, H, round_radius(0.03 * f), &scratch);
  parts[face_part::feature_guard] = std::move(guard_soft);
  parts[face_part::eye_whites] = box_blur_mask(whites, W, H, rs, &scratch);
  parts[face_part::irises] = box_blur_mask(irises, W, H, rs, &scratch);
  parts[face_part::smile_lines] = std::move(smile);
  for (auto& p : parts) p = finite(std::move(p));

  maps.face_parts = std::move(parts);
  maps.face_points = std::move(points);
}

}  // namespace lq::core
