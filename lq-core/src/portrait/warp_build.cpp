// Building the warp model: push strokes, leg stretch, body slimming, arms and face sections.
#include "lq/core/portrait/warp_build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "lq/core/portrait/face_geometry.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/shape_params.h"

namespace lq::core {

namespace {

// Landmark indexes around the face outline. Just their extremes are used, so the order has no
// effect.
constexpr std::array<std::size_t, 36> face_oval{10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                                397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                                172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
constexpr std::array<std::size_t, 20> outer_lips{61,  185, 40, 39,  37, 0,  267, 269, 270, 409,
                                                 291, 146, 91, 181, 84, 17, 314, 405, 321, 375};
constexpr std::array<std::size_t, 20> brows{46,  52,  53,  55,  63,  65,  66,  70,  105, 107,
                                            276, 282, 283, 285, 293, 295, 296, 300, 334, 336};
constexpr std::size_t nose_tip = 1, nose_wing_a = 129, nose_wing_b = 358, nose_bridge = 168, chin_point = 152;

constexpr double inf = std::numeric_limits<double>::infinity();

// An index past the end gives the picture centre, so a short landmark list cannot cause a read out
// of bounds.
FacePoint point_at(std::span<const FacePoint> points, std::size_t i) {
  return i < points.size() ? points[i] : FacePoint{0.5, 0.5};
}

// Extremes of a landmark set, NaN coordinates ignored.
struct SetBox {
  // Starts inverted, so a set without a valid point leaves infinities that callers can detect with
  // isfinite.
  double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
};

SetBox set_box(std::span<const FacePoint> points, std::span<const std::size_t> set) {
  SetBox b;
  for (const std::size_t i : set) {
    const FacePoint p = point_at(points, i);
    if (p.x < b.min_x) b.min_x = p.x;
    // Not an else of the test above: the first valid point has to set both the minimum and the
    // maximum.
    if (p.x > b.max_x) b.max_x = p.x;
    if (p.y < b.min_y) b.min_y = p.y;
    if (p.y > b.max_y) b.max_y = p.y;
  }
  return b;
}

// Unlike set_box, one NaN coordinate makes the whole mean NaN; the finite check at the end of
// face_section then drops the face.
double mean_y(std::span<const FacePoint> points, std::span<const std::size_t> set) {
  double sum = 0.0;
  for (const std::size_t i : set) sum += point_at(points, i).y;
  return sum / static_cast<double>(set.size());
}

double clamp_unit(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// An amount, softened by 0.7 when it pulls the other way.
double soft_negative(double amount) { return amount < 0.0 ? amount * 0.7 : amount; }

// The product of width and height can wrap, so maps_sized must have passed before this is relied
// on.
bool plane_ok(const AiMaps& maps, std::size_t index) {
  return maps.people.size() > index && !maps.people[index].empty() &&
         maps.people[index].size() >= maps.width * maps.height;
}

// Maps fractions 0..1 onto cells 0..size - 1. The plane must have passed plane_ok.
double sample_plane(const AiMaps& maps, std::size_t index, double u, double v) {
  const double x = static_cast<double>(maps.width - 1) * u;
  const double y = static_cast<double>(maps.height - 1) * v;
  return sample_bilinear(maps.people[index], maps.width, maps.height, x, y);
}

bool maps_sized(const AiMaps& maps) {
  std::size_t cells = 0;
  // The builtin returns true on overflow; the product itself is not needed.
  return maps.width > 0 && maps.height > 0 && !__builtin_mul_overflow(maps.width, maps.height, &cells);
}

// Places the face from landmarks if there are any, else from proportions of a box. The box gives
// no eye, nose or mouth positions, so that branch leaves those amounts unset. Returns nothing when
// the face cannot be placed.
std::optional<FaceWarp> face_section(const FaceShape& shape, const AiMaps& maps, double aspect) {
  FaceWarp f;
  // The factors turn slider values into warp strengths: 1 gives 0.1, and -1 gives -0.07 after
  // softening.
  f.slim_amount = soft_negative(shape.slim_face) * 0.1;
  f.vline_amount = shape.vline * 0.14;
  f.chin_amount = shape.chin * 0.22;
  f.forehead_amount = shape.forehead * 0.2;
  if (maps.face_points) {
    const std::span<const FacePoint> pts = *maps.face_points;
    const SetBox oval = set_box(pts, face_oval);
    const double fw = oval.max_x - oval.min_x;
    const FacePoint tip = point_at(pts, nose_tip);
    f.centre_x = tip.x;
    // On a turned head the nose tip nears one side of the oval. A quarter of the face width is the
    // floor: oval 0.40 to 0.60 with the tip at 0.58 gives a right half of 0.05, not 0.02. The
    // 0.005 keeps the divisor in apply_face above 0.
    f.left_half_width = std::max(std::max(tip.x - oval.min_x, fw / 4.0), 0.005);
    f.right_half_width = std::max(std::max(oval.max_x - tip.x, fw / 4.0), 0.005);
    const LandmarkBox left_eye = landmark_box(pts, second_eye_contour);
    const LandmarkBox right_eye = landmark_box(pts, first_eye_contour);
    // Multiplied by the aspect because apply_face measures eye distances in units of the picture
    // height.
    f.eye_circles = {{left_eye.cx, left_eye.cy, left_eye.span * aspect},
                     {right_eye.cx, right_eye.cy, right_eye.span * aspect}};
    f.eye_line_y = (left_eye.cy + right_eye.cy) / 2.0;
    f.chin_y = point_at(pts, chin_point).y;
    f.face_top_y = oval.min_y;
    const FacePoint wa = point_at(pts, nose_wing_a), wb = point_at(pts, nose_wing_b);
    const FacePoint bridge = point_at(pts, nose_bridge);
    f.nose_cx = (wa.x + wb.x + tip.x) / 3.0;
    // Midway between bridge and tip, then 15% of their distance further towards the tip: bridge
    // 0.40 and tip 0.50 give 0.465.
    f.nose_cy = (tip.y + bridge.y) / 2.0 + 0.15 * (tip.y - bridge.y);
    const double dx = (wa.x - wb.x) * aspect, dy = wa.y - wb.y;
    // Half the distance between the nose wings, in units of the picture height.
    const double hn = std::sqrt(dx * dx + dy * dy) / 2.0;
    f.nose_radius_x = 1.7 * hn;
    // On a tilted head tip and bridge can lie almost level, so the wing distance sets a minimum
    // height.
    f.nose_radius_y = 0.75 * std::max(std::fabs(tip.y - bridge.y), hn);
    const LandmarkBox lips = landmark_box(pts, outer_lips);
    f.mouth_cx = lips.cx;
    f.mouth_cy = lips.cy;
    f.mouth_radius = lips.span * aspect * 0.8;
    f.mouth_line_y = lips.cy;
    f.brow_line_y = mean_y(pts, brows);
    f.eyes_amount = shape.eyes * 0.22;
    f.nose_amount = shape.nose * 0.22;
    f.mouth_amount = shape.mouth * 0.18;
  } else {
    const auto box = find_person_box(maps);
    if (!box) return std::nullopt;
    const double h = std::max(box->y1 - box->y0, 0.001);
    f.centre_x = (box->x0 + box->x1) / 2.0;
    f.left_half_width = f.right_half_width = std::max((box->x1 - box->x0) / 2.0, 0.005);
    // Fixed proportions of the box: one from 0.2 to 0.6 puts the eye line at 0.36, the brows at
    // 0.32 and the mouth at 0.512.
    f.eye_line_y = box->y0 + 0.4 * h;
    f.chin_y = box->y1;
    f.mouth_line_y = box->y0 + 0.78 * h;
    f.brow_line_y = box->y0 + 0.3 * h;
    f.face_top_y = box->y0;
  }
  // Landmarks far outside the picture (or missing coordinates) give a face the warp cannot place.
  const double fields[] = {f.centre_x, f.eye_line_y,   f.chin_y,        f.left_half_width, f.right_half_width,
                           f.nose_cx,  f.nose_cy,      f.nose_radius_x, f.nose_radius_y,   f.mouth_cx,
                           f.mouth_cy, f.mouth_radius, f.mouth_line_y,  f.brow_line_y,     f.face_top_y};
  // One non-finite field drops the whole section. This also catches an oval without valid y
  // values, whose face_top_y is still infinite.
  for (const double v : fields)
    if (!std::isfinite(v)) return std::nullopt;
  for (const EyeCircle& e : f.eye_circles)
    if (!std::isfinite(e.cx) || !std::isfinite(e.cy) || !std::isfinite(e.r)) return std::nullopt;
  return f;
}

// Top and bottom of the face: the face oval's extremes, or the face-skin box.
std::optional<std::pair<double, double>> face_span(const AiMaps& maps) {
  if (maps.face_points) {
    const SetBox oval = set_box(*maps.face_points, face_oval);
    if (std::isfinite(oval.min_y) && std::isfinite(oval.max_y)) return std::pair{oval.min_y, oval.max_y};
    // Landmarks that are present but unusable give no span; the box is not tried in their place.
    return std::nullopt;
  }
  if (const auto box = find_person_box(maps)) return std::pair{box->y0, box->y1};
  return std::nullopt;
}

// Stretches the leg segment, by default the lower half of the person. The added height goes below
// the feet first and the rest above the head, each taking at most 70% of the free space there.
std::optional<std::vector<LegKnot>> leg_knots(const BodyShape& body, const PersonExtent& p) {
  double seg_top = p.top + 0.5 * (p.bottom - p.top);
  double seg_bottom = p.bottom;
  if (body.leg_segment) std::tie(seg_top, seg_bottom) = *body.leg_segment;
  // The negated form also rejects NaN limits.
  if (!(seg_top < seg_bottom)) return std::nullopt;
  const double foot = std::max(p.bottom, seg_bottom);
  const double total = (seg_bottom - seg_top) * body.legs * 0.24;
  // Person from 0.2 to 0.95 with legs = 1: the segment is 0.375 high and total is 0.09. Below the
  // feet 0.035 is allowed, so up takes the other 0.055.
  const double down = std::min(total, (1.0 - foot) * 0.7);
  const double anchor = std::min(p.top, seg_top);
  const double up = std::min(total - down, anchor * 0.7);
  if (!(down + up >= 0.0001)) return std::nullopt;
  // Each pair is a row in the result and the photo row it comes from. Above the segment the person
  // shifts up whole, below it everything shifts down, and the outer margins are squeezed. The
  // fixed ends hold the picture's top and bottom in place.
  return std::vector<LegKnot>{{0.0, 0.0},
                              {anchor - up, anchor},
                              {seg_top - up, seg_top},
                              {seg_bottom + down, seg_bottom},
                              {foot + down, foot},
                              {1.0, 1.0}};
}

std::size_t round_row(double f) { return to_index(std::round(239.0 * clamp_unit(f)), 239); }

// Finds the torso edges row by row, places shoulder, middle and end of the arms, then smooths the
// edges. It samples the person plane without checking it; the caller's PersonExtent shows that
// person_extent already did.
std::optional<ArmsWarp> arms_section(double arms, const AiMaps& maps, const PersonExtent& p, double aspect) {
  constexpr std::size_t rows = torso_edge_rows, last = rows - 1;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const bool hair = plane_ok(maps, people_plane::hair);
  // NaN marks a row without a person, which is what has_edges tests in the warp.
  std::vector<TorsoEdges> edges(rows, TorsoEdges{nan, nan});
  for (std::size_t r = 0; r < rows; ++r) {
    const double y = std::min(static_cast<double>(r) / 239.0, 1.0);
    double first = nan, final = nan;
    for (std::size_t c = 0; c < 400; ++c) {
      const double x = static_cast<double>(c) / 399.0;
      // Cells more than 3 half widths from the centre are ignored, so separate areas far to the
      // side do not widen the torso.
      if (!(std::fabs(x - p.centre_x) <= 3.0 * p.half_width)) continue;
      if (!(sample_plane(maps, people_plane::person, x, y) > 0.5)) continue;
      // Hair beside the body would otherwise push the edges outwards.
      if (hair && sample_plane(maps, people_plane::hair, x, y) > 0.5) continue;
      if (std::isnan(first)) first = x;
      // Overwritten by each later hit, so gaps inside the silhouette are bridged.
      final = x;
    }
    edges[r] = {first, final};
  }
  auto has = [&](std::size_t r) { return !std::isnan(edges[r].left); };
  auto width = [&](std::size_t r) { return edges[r].right - edges[r].left; };

  double shoulder = 0.0, middle = 0.0, end = 0.0, aw = 0.0;
  if (const auto face = face_span(maps)) {
    // A face from 0.10 to 0.26 gives fh = 0.2, shoulder 0.32, middle 0.60 and end 0.82.
    const double fh = (face->second - face->first) * 1.25;
    shoulder = face->second + 0.3 * fh;
    middle = shoulder + 1.4 * fh;
    end = shoulder + 2.5 * fh;
    // Dividing by the aspect turns a fraction of the height into a fraction of the width.
    aw = 0.42 * fh / aspect;
  } else {
    const double ph = p.bottom - p.top;
    // Without a face the neck is taken as the narrowest row between 3% and 40% of the person's
    // height; on a tie the upper row wins.
    const std::size_t from = round_row(p.top + 0.03 * ph);
    const std::size_t to = round_row(p.top + 0.4 * ph);
    std::optional<std::size_t> neck;
    for (std::size_t r = from; r <= to; ++r)
      if (has(r) && (!neck || width(r) < width(*neck))) neck = r;
    if (!neck) return std::nullopt;
    const std::size_t search_end = round_row(static_cast<double>(*neck) / 239.0 + 0.3 * ph);
    double widest = 0.0;
    for (std::size_t r = *neck; r <= search_end; ++r)
      if (has(r)) widest = std::max(widest, width(r));
    // The shoulder is the first row from the neck down that reaches 85% of the widest one: with a
    // widest row of 0.4, that is 0.34.
    const double threshold = 0.85 * widest;
    std::optional<std::size_t> row;
    for (std::size_t r = *neck; r <= std::max(search_end, *neck); ++r) {
      if (has(r) && width(r) >= threshold) {
        row = r;
        break;
      }
    }
    if (!row) return std::nullopt;
    const double w = width(*row);
    if (!(w > 0.0)) return std::nullopt;
    // Row widths are fractions of the picture width; the aspect converts them to fractions of the
    // height.
    shoulder = static_cast<double>(*row) / 239.0 + 0.08 * w * aspect;
    middle = shoulder + 0.67 * w * aspect;
    end = shoulder + 1.27 * w * aspect;
    aw = 0.2 * w;
  }
  if (!std::isfinite(shoulder) || !std::isfinite(end) || !std::isfinite(aw)) return std::nullopt;

  // Smoothing radius in rows, half the arm width: aspect 0.75 and aw = 0.112 give 10.
  const std::size_t k = std::max<std::size_t>(to_size(std::round(aspect * aw * 0.5 * 240.0)), 1);
  ArmsWarp a;
  // Smoothed edges go to a separate list, so each average reads unsmoothed values.
  a.torso_edges.assign(rows, TorsoEdges{nan, nan});
  for (std::size_t r = 0; r < rows; ++r) {
    if (!has(r)) continue;
    const std::size_t lo = r > k ? r - k : 0;
    // The test on k comes first so that r + k cannot overflow.
    const std::size_t hi = std::min(last, k > last ? last : r + k);
    double sl = 0.0, sr = 0.0, n = 0.0;
    for (std::size_t q = lo; q <= hi; ++q) {
      if (!has(q)) continue;
      sl += edges[q].left;
      sr += edges[q].right;
      n += 1.0;
    }
    // n is at least 1, because row r has edges and lies inside its own window.
    a.torso_edges[r] = {sl / n, sr / n};
  }
  a.amount = soft_negative(arms) * 0.3;
  a.shoulder_y = shoulder;
  a.feather = 0.15 * (middle - shoulder);
  a.arm_middle_y = middle;
  a.arm_end_y = end;
  a.inner_margin = aw;
  a.outer_falloff = aw;
  a.centre_x = p.centre_x;
  return a;
}

// Rows of the person grid; tall, narrow photos are limited so the grid stays small.
constexpr std::size_t max_grid_rows = 4096;

// One box-blur pass over columns, then over rows, windows clipped to the grid.
void box_pass(std::vector<float>& grid, std::size_t cols, std::size_t rows, std::size_t k) {
  // The first pass reads grid and writes tmp, the second goes back the other way. Blurring in
  // place would mix in cells already averaged.
  std::vector<float> tmp(grid.size());
  par::for_rows(rows, [&](std::size_t r) {
    const float* in = grid.data() + r * cols;
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t lo = c > k ? c - k : 0, hi = std::min(cols - 1, c + k);
      double sum = 0.0;
      for (std::size_t q = lo; q <= hi; ++q) sum += in[q];
      // Dividing by the cells actually summed keeps the grid's borders from fading.
      tmp[r * cols + c] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
  });
  par::for_rows(rows, [&](std::size_t r) {
    const std::size_t lo = r > k ? r - k : 0, hi = std::min(rows - 1, r + k);
    for (std::size_t c = 0; c < cols; ++c) {
      double sum = 0.0;
      for (std::size_t q = lo; q <= hi; ++q) sum += tmp[q * cols + c];
      grid[r * cols + c] = static_cast<float>(sum / static_cast<double>(hi - lo + 1));
    }
  });
}

// Builds the slimming section with a blurred map of the person, which apply_body uses to weaken
// the effect away from the body.
BodyWarp body_section(const BodyShape& body, const AiMaps& maps, const PersonExtent& p, std::uint64_t width,
                      std::uint64_t height) {
  constexpr std::size_t cols = 160;
  const double tall = static_cast<double>(height) / static_cast<double>(std::max<std::uint64_t>(width, 1));
  // Rows follow the photo's shape so that cells are about square: 3000 by 4000 pixels gives 213
  // rows. The minimum of 8 also keeps rows - 1 above 0.
  const std::size_t rows = std::min(std::max<std::size_t>(to_size(std::round(tall * 160.0)), 8), max_grid_rows);
  std::vector<float> grid(cols * rows, 0.0f);
  if (plane_ok(maps, people_plane::person)) {
    par::for_rows(rows, [&](std::size_t r) {
      const double v = std::min(static_cast<double>(r) / static_cast<double>(rows - 1), 1.0);
      for (std::size_t c = 0; c < cols; ++c) {
        const double u = std::min(static_cast<double>(c) / 159.0, 1.0);
        const float s = static_cast<float>(sample_plane(maps, people_plane::person, u, v));
        grid[r * cols + c] = std::isfinite(s) ? s : 0.0f;  // a broken map value weighs nothing
      }
    });
  }
  // The blur radius follows the body size: half width 0.15 gives 19 cells.
  const std::size_t k = std::max<std::size_t>(to_size(std::round(p.half_width * 0.8 * 160.0)), 2);
  box_pass(grid, cols, rows, k);
  // A second pass turns the box average into a smoother falloff.
  box_pass(grid, cols, rows, k);
  // Doubling gives cells on the silhouette's edge, about 0.5 after the blur, full weight and moves
  // the fade outside the body: 0.3 becomes 0.6.
  for (float& v : grid) v = std::min(2.0f * v, 1.0f);

  const double ph = p.bottom - p.top;
  BodyWarp b;
  double neck = p.top + 0.14 * ph;
  // Slimming must start below the chin, so a face that reaches lower than the usual neck position
  // pushes the line down.
  if (const auto face = face_span(maps)) neck = std::max(neck, face->second + 0.08 * ph);
  b.neck_line_y = neck;
  b.slim_amount = soft_negative(body.slim) * 0.18;
  // Waist at 44% and thighs at 66% of the person's height, each fading out over its own half
  // height.
  b.bumps = {{p.top + 0.44 * ph, 0.09 * ph, soft_negative(body.waist) * 0.2},
             {p.top + 0.66 * ph, 0.11 * ph, soft_negative(body.thighs) * 0.18}};
  b.person_grid = std::move(grid);
  b.centre_x = p.centre_x;
  // apply_body divides by this, so it may not reach 0.
  b.half_width = std::max(p.half_width, 0.01);
  b.bottom_y = p.bottom;
  b.feather = 0.08 * ph;
  b.protect = body.protect;
  b.grid_columns = cols;
  b.grid_rows = rows;
  return b;
}

}  // namespace

// Measures the person on the map: bounding box, centre and typical half width, all as fractions of
// the picture. Returns nothing if the map is unusable or the person covers fewer than 8 rows.
std::optional<PersonExtent> person_extent(const AiMaps& maps) {
  if (maps.people.size() < people_plane::count || !maps_sized(maps) || !plane_ok(maps, people_plane::person))
    return std::nullopt;
  const std::size_t W = maps.width, H = maps.height;
  // At least 1, so a map of a single column or row does not divide by zero.
  const double W1 = static_cast<double>(std::max<std::size_t>(W - 1, 1));
  const double H1 = static_cast<double>(std::max<std::size_t>(H - 1, 1));
  std::vector<std::size_t> column_counts(W, 0);
  std::vector<std::size_t> row_widths;
  std::size_t first_row = 0, last_row = 0, first_col = W, last_col = 0;
  bool any = false;
  for (std::size_t j = 0; j < H; ++j) {
    const double y = static_cast<double>(H - 1) * std::min(1.0, static_cast<double>(j) / H1);
    std::size_t in_row = 0;
    for (std::size_t l = 0; l < W; ++l) {
      const double x = static_cast<double>(W - 1) * std::min(1.0, static_cast<double>(l) / W1);
      // A NaN cell fails the comparison and counts as background.
      if (!(sample_bilinear(maps.people[people_plane::person], W, H, x, y) > 0.5)) continue;
      ++in_row;
      ++column_counts[l];
      first_col = std::min(first_col, l);
      last_col = std::max(last_col, l);
    }
    // Rows without a person stay out of row_widths, so the median describes the body alone.
    if (in_row == 0) continue;
    if (!any) first_row = j;
    any = true;
    last_row = j;
    row_widths.push_back(in_row);
  }
  if (!any || row_widths.size() <= 7) return std::nullopt;
  double weighted = 0.0, total = 0.0;
  for (std::size_t l = 0; l < W; ++l) {
    weighted += static_cast<double>(column_counts[l]) * static_cast<double>(l);
    total += static_cast<double>(column_counts[l]);
  }
  std::sort(row_widths.begin(), row_widths.end());
  PersonExtent e;
  e.left = static_cast<double>(first_col) / W1;
  e.top = static_cast<double>(first_row) / H1;
  e.right = static_cast<double>(last_col) / W1;
  e.bottom = static_cast<double>(last_row) / H1;
  // The mean column of all person cells, which a stretched-out arm shifts less than it would the
  // middle of the box.
  e.centre_x = weighted / std::max(total, 1.0) / W1;
  // Half the median row width, so a few very wide rows have little effect: 30 cells on a map 101
  // wide give 0.15.
  e.half_width = static_cast<double>(row_widths[row_widths.size() / 2]) / W1 * 0.5;
  return e;
}

// Turns the edit steps into a warp model, or nothing if no section results. Strokes work without
// maps; the other sections need them, and a section that cannot be placed is left out without
// stopping the rest.
std::optional<WarpModel> build_warp(std::span<const StepDto> steps, const AiMaps* maps, std::uint64_t width,
                                    std::uint64_t height) {
  WarpModel model;
  model.aspect = static_cast<double>(width) / static_cast<double>(std::max<std::uint64_t>(height, 1));
  const bool usable_maps = maps && maps_sized(*maps);
  if (const auto face = face_shape_params(steps); face && usable_maps)
    model.face = face_section(*face, *maps, model.aspect);
  const auto body = body_shape_params(steps);
  if (body) {
    model.strokes = body->strokes;
    const bool placed = body->legs > 0.0 || body->slim != 0.0 || body->waist != 0.0 || body->thighs != 0.0 ||
                        body->arms != 0.0;
    // The scan visits every map cell, so it runs just when a body slider needs it. Strokes alone
    // skip it.
    const auto extent = usable_maps && placed ? person_extent(*maps) : std::nullopt;
    if (extent) {
      // Legs can just be lengthened; a negative value has no effect.
      if (body->legs > 0.0) model.leg_knots = leg_knots(*body, *extent);
      if (body->arms != 0.0) model.arms = arms_section(body->arms, *maps, *extent, model.aspect);
      if (body->slim != 0.0 || body->waist != 0.0 || body->thighs != 0.0)
        model.body = body_section(*body, *maps, *extent, width, height);
    }
  }
  if (model.strokes.empty() && !model.leg_knots && !model.body && !model.arms && !model.face) return std::nullopt;
  return model;
}

}  // namespace lq::core
