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

// A mask that is zero outside a window of the W x H grid: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
// The face parts cover a small part of the maps, so only their windows are held and worked on.
struct Mask {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Floats values;  // the window, row-major, x1 - x0 wide

  Mask() = default;
  Mask(std::size_t left, std::size_t top, std::size_t right, std::size_t bottom)
      : x0(left),
        y0(top),
        x1(std::max(left, right)),
        y1(std::max(top, bottom)),
        values(checked_mul(x1 - x0, y1 - y0), 0.0f) {}
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  std::size_t stride() const { return x1 - x0; }
  bool holds(std::size_t x, std::size_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  float at(std::size_t x, std::size_t y) const { return holds(x, y) ? values[(y - y0) * stride() + (x - x0)] : 0.0f; }
  float& cell(std::size_t x, std::size_t y) { return values[(y - y0) * stride() + (x - x0)]; }
  float cell(std::size_t x, std::size_t y) const { return values[(y - y0) * stride() + (x - x0)]; }
  PlaneWindow window() const { return {values.data(), stride(), x0, y0, x1, y1}; }
};

// A mask of the same values over the smallest window holding both its own and the given one.
Mask widened(const Mask& m, std::size_t x0, std::size_t y0, std::size_t x1, std::size_t y1) {
  if (m.empty()) return Mask(x0, y0, x1, y1);
  Mask out(std::min(m.x0, x0), std::min(m.y0, y0), std::max(m.x1, x1), std::max(m.y1, y1));
  for (std::size_t y = m.y0; y < m.y1; ++y)
    std::copy_n(m.values.data() + (y - m.y0) * m.stride(), m.stride(), &out.cell(m.x0, y));
  return out;
}

// 1 inside the polygon, on the window of its rows and spans.
template <std::size_t N>
Mask polygon_mask(const std::array<PolygonPoint, N>& polygon, std::size_t W, std::size_t H) {
  struct Span {
    std::size_t y, x0, x1;
  };
  std::vector<Span> spans;
  for_each_polygon_span(polygon, W, H, [&](std::size_t y, std::size_t x0, std::size_t x1) {
    spans.push_back({y, x0, x1});
  });
  if (spans.empty()) return {};
  std::size_t left = W, right = 0;
  for (const Span& sp : spans) {
    left = std::min(left, sp.x0);
    right = std::max(right, sp.x1);
  }
  Mask m(left, spans.front().y, right, spans.back().y + 1);
  for (const Span& sp : spans) std::fill_n(&m.cell(sp.x0, sp.y), sp.x1 - sp.x0, 1.0f);
  return m;
}

template <std::size_t N>
std::array<PolygonPoint, N> landmark_polygon(const FaceContext& face, const std::array<std::size_t, N>& list) {
  std::array<PolygonPoint, N> polygon;
  for (std::size_t k = 0; k < N; ++k) {
    const GridPoint p = face.at(list[k]);
    polygon[k] = {p.x, p.y};
  }
  return polygon;
}

template <std::size_t N>
Mask fill(const FaceContext& face, const std::array<std::size_t, N>& list) {
  return polygon_mask(landmark_polygon(face, list), face.width, face.height);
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

// Pixelwise max(a, b), on the window holding both.
Mask max_of(const Mask& a, const Mask& b) {
  if (b.empty()) return a.empty() ? Mask{} : widened(a, a.x0, a.y0, a.x1, a.y1);
  Mask out = widened(a, b.x0, b.y0, b.x1, b.y1);
  for (std::size_t y = out.y0; y < out.y1; ++y)
    for (std::size_t x = out.x0; x < out.x1; ++x) out.cell(x, y) = std::max(out.cell(x, y), b.at(x, y));
  return out;
}

// max(a - b, 0) pixelwise; zero wherever a is (b is never negative).
Mask minus(const Mask& a, const Mask& b) {
  Mask out = a.empty() ? Mask{} : widened(a, a.x0, a.y0, a.x1, a.y1);
  for (std::size_t y = out.y0; y < out.y1; ++y)
    for (std::size_t x = out.x0; x < out.x1; ++x) out.cell(x, y) = std::max(out.cell(x, y) - b.at(x, y), 0.0f);
  return out;
}

// box_blur_mask of the mask as a whole plane.
Floats blurred(const Mask& m, std::size_t W, std::size_t H, std::size_t r) {
  Floats out(checked_mul(W, H), 0.0f);
  box_blur_window(m.window(), W, H, r, out);
  return out;
}

std::size_t round_radius(double x) { return std::max<std::size_t>(1, to_size(std::round(x))); }

// smoothstep(num / len); a ramp of zero length is a step at 0; not a number gives 0.
double ramp(double num, double len) { return smoothstep(0.0, len, num); }

double taper(std::size_t i) { return 0.35 + 0.65 * std::sin(std::numbers::pi * static_cast<double>(i) / 8.0); }

// A Gaussian cheek of radii rx, ry around c, cut at 1.6 radii.
void add_cheek(std::span<float> plane, std::size_t W, std::size_t H, GridPoint c, double rx, double ry) {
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

// Sets to 1 the pixels of the ellipse with semi-axes ax, ay around c, widening the mask as needed.
void fill_ellipse(Mask& m, std::size_t W, std::size_t H, GridPoint c, double ax, double ay) {
  const auto xs = window(c.x - ax, c.x + ax, W);
  const auto ys = window(c.y - ay, c.y + ay, H);
  if (!xs || !ys) return;
  m = widened(m, xs->lo, ys->lo, xs->hi + 1, ys->hi + 1);
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double dx = (static_cast<double>(x) - c.x) / ax;
      const double dy = (static_cast<double>(y) - c.y) / ay;
      if (dx * dx + dy * dy <= 1.0) m.cell(x, y) = 1.0f;
    }
  }
}

// Sets to 1 the pixels within rho of c, widening the mask as needed.
void fill_disc(Mask& m, std::size_t W, std::size_t H, GridPoint c, double rho) {
  const auto xs = window(c.x - rho, c.x + rho, W);
  const auto ys = window(c.y - rho, c.y + rho, H);
  if (!xs || !ys) return;
  m = widened(m, xs->lo, ys->lo, xs->hi + 1, ys->hi + 1);
  for (std::size_t y = ys->lo; y <= ys->hi; ++y) {
    for (std::size_t x = xs->lo; x <= xs->hi; ++x) {
      const double dx = static_cast<double>(x) - c.x;
      const double dy = static_cast<double>(y) - c.y;
      if (dx * dx + dy * dy <= rho * rho) m.cell(x, y) = 1.0f;
    }
  }
}

// A soft line from just outside the nose wing to just outside the mouth corner.
void add_smile_line(std::span<float> plane, std::size_t W, std::size_t H, GridPoint wing, GridPoint corner, double nx,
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
void make_finite(std::span<float> plane) {
  for (float& v : plane) {
    if (!std::isfinite(v)) v = 0.0f;
  }
}

std::array<PolygonPoint, 18> band_polygon(const FaceContext& face, const std::array<std::size_t, 9>& list, double b,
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
  return polygon;
}

std::array<PolygonPoint, 19> curve_polygon(const FaceContext& face, const std::array<std::size_t, 9>& list,
                                           double side) {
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
  return polygon;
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
  return fill_polygon_mask(band_polygon(face, list, b, a), face.width, face.height);
}

std::vector<float> landmark_curve(const FaceContext& face, const std::array<std::size_t, 9>& list, double side) {
  return fill_polygon_mask(curve_polygon(face, list, side), face.width, face.height);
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
  const Mask eyes = max_of(fill(face, second_eye_contour), fill(face, first_eye_contour));
  const Mask outer = fill(face, outer_lips);
  const Mask mouth = fill(face, inner_lips);
  const Mask lips = minus(outer, mouth);

  // 4-5. Under eyes and eyelids: bands below the lower lids and above the upper lids.
  auto band = [&](const std::array<std::size_t, 9>& list, double b, double a) {
    return polygon_mask(band_polygon(face, list, b, a), W, H);
  };
  const Mask under_eyes = minus(max_of(band(eye_a_lower_lid, 0.46, 0.08), band(eye_b_lower_lid, 0.46, 0.08)), eyes);
  const Mask eyelids = minus(max_of(band(eye_a_upper_lid, -0.38, 0.0), band(eye_b_upper_lid, -0.38, 0.0)), eyes);

  // 6. Lash lines, their wings pointing away from the nose.
  const double side_a = nx > face.at(eye_a_corner).x ? -1.0 : 1.0;
  const double side_b = nx > face.at(eye_b_corner).x ? -1.0 : 1.0;
  const Mask lash = max_of(polygon_mask(curve_polygon(face, eye_a_upper_lid, side_a), W, H),
                           polygon_mask(curve_polygon(face, eye_b_upper_lid, side_b), W, H));

  // 7. Brows.
  const Mask brows = max_of(fill(face, brow_a), fill(face, brow_b));

  // 9-10. The face oval and the contour band along its inner edge; outside the oval the band is 0
  // (the ramps are finite and never negative).
  const Mask oval = fill(face, face_oval);
  Mask contour;
  if (!oval.empty()) {
    Floats oval_soft(cells, 0.0f);  // a kept block: no fresh memory to fault in
    box_blur_window(oval.window(), W, H, round_radius(0.05 * f), oval_soft);
    const double ya = face.at(cheek_a).y, yb = face.at(cheek_b).y;
    const double yt = yb < ya ? yb : ya;
    const double yc = face.at(chin).y;
    contour = Mask(oval.x0, oval.y0, oval.x1, oval.y1);
    par::for_rows(oval.y1 - oval.y0, [&](std::size_t k) {
      const std::size_t y = oval.y0 + k;
      const double fy = static_cast<double>(y);
      const double t1 = ramp(fy - (yt - 0.05 * f), 0.15 * f);
      const double t2 = ramp(fy - (yc - 0.1 * f), 0.1 * f);
      for (std::size_t x = oval.x0; x < oval.x1; ++x) {
        const float o = oval.cell(x, y);
        const float rim = std::min(2.0f * o * (1.0f - oval_soft[y * W + x]), 1.0f);
        const double t3 = ramp(std::fabs(static_cast<double>(x) - nx) - 0.12 * f, 0.16 * f);
        contour.cell(x, y) = static_cast<float>(static_cast<double>(rim) * t1 * (1.0 - t2) * t3);
      }
    });
  }

  // 11. The feature guard: eyes, brows, the whole mouth, lash lines and the nose base, widened.
  Mask guard = max_of(max_of(max_of(eyes, brows), outer), lash);
  {
    const GridPoint p = face.at(nose_base_a), q = face.at(nose_base_b), below = face.at(below_nose);
    const GridPoint c{(p.x + q.x) / 2.0, ((p.y + q.y) / 2.0 + below.y) / 2.0};
    const double half = std::hypot(q.x - p.x, q.y - p.y) / 2.0;
    fill_ellipse(guard, W, H, c, 1.15 * half, 0.55 * half);
  }

  // 12. Irises inside the eye opening, and the eye whites around them.
  Mask iris;
  for (const IrisCircle& circle :
       iris_circles(points, static_cast<double>(W) / static_cast<double>(std::max<std::size_t>(H, 1)))) {
    const GridPoint c{circle.cx * static_cast<double>(W - 1), circle.cy * static_cast<double>(H - 1)};
    fill_disc(iris, W, H, c, circle.r * static_cast<double>(W - 1));
  }
  Mask irises = iris.empty() ? Mask{} : Mask(iris.x0, iris.y0, iris.x1, iris.y1);
  for (std::size_t y = irises.y0; y < irises.y1; ++y)
    for (std::size_t x = irises.x0; x < irises.x1; ++x) irises.cell(x, y) = iris.cell(x, y) * eyes.at(x, y);
  const Mask whites = minus(eyes, iris);

  // 14. The final planes, built side by side.
  std::vector<Floats> parts(face_part_plane_count);
  par::for_chunks(face_part_plane_count, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t part = lo; part < hi; ++part) {
      Floats& out = parts[part];
      switch (part) {
        case face_part::eyes: out = blurred(eyes, W, H, r); break;
        case face_part::lips: out = blurred(lips, W, H, r); break;
        case face_part::teeth: out = blurred(mouth, W, H, r); break;
        case face_part::under_eyes: out = blurred(under_eyes, W, H, rU); break;
        case face_part::eyelids: out = blurred(eyelids, W, H, r); break;
        case face_part::lash_line: out = blurred(lash, W, H, rs); break;
        case face_part::brows: out = blurred(brows, W, H, rs); break;
        case face_part::cheeks:  // 8. Two Gaussian cheeks.
          out.assign(cells, 0.0f);
          for (const std::size_t point : {cheek_a, cheek_b}) {
            const GridPoint p = face.at(point);
            const GridPoint c{p.x + (p.x < nx ? -0.03 * f : 0.03 * f), p.y + 0.02 * f};
            add_cheek(out, W, H, c, 0.13 * f, 0.09 * f);
          }
          break;
        case face_part::contour: out = blurred(contour, W, H, round_radius(0.03 * f)); break;
        case face_part::feature_guard:
          out = blurred(guard, W, H, r > std::max(W, H) ? r : 2 * r);
          for (float& v : out) v = std::min(3.0f * v, 1.0f);
          break;
        case face_part::eye_whites: out = blurred(whites, W, H, rs); break;
        case face_part::irises: out = blurred(irises, W, H, rs); break;
        case face_part::smile_lines:  // 13. Smile lines.
          out.assign(cells, 0.0f);
          add_smile_line(out, W, H, face.at(nose_wing_a), face.at(mouth_corner_a), nx, f);
          add_smile_line(out, W, H, face.at(nose_wing_b), face.at(mouth_corner_b), nx, f);
          break;
        default: break;
      }
      make_finite(out);
    }
  });

  maps.face_parts = std::move(parts);
  maps.face_points = std::move(points);
}

}  // namespace lq::core
