// Reading the AI maps: region weights, bilinear sampling, the person's reference depth and the
// boxes of the people regions.
#include "lq/core/aimaps.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "lq/core/numeric.h"

namespace lq::core {

// Blends the four cells around (x, y), given in cell units. The plane must hold at least width
// times height values, otherwise the call panics. At the last column or row both neighbours are
// the same cell, so the fraction has no effect there.
double sample_bilinear(std::span<const float> values, std::size_t width, std::size_t height, double x, double y) {
  std::size_t count = 0;
  // The overflow test has to come before the size comparison, because count is only meaningful
  // when the product fits.
  if (width == 0 || height == 0 || __builtin_mul_overflow(width, height, &count) || values.size() < count) {
    panic(fmt::format("sample_bilinear: plane of {} values is smaller than {}x{}", values.size(), width, height));
  }
  const std::size_t x0 = to_index(std::floor(x), width - 1);
  const std::size_t y0 = to_index(std::floor(y), height - 1);
  const std::size_t x1 = std::min(x0 + 1, width - 1);
  const std::size_t y1 = std::min(y0 + 1, height - 1);
  const double fx = x - static_cast<double>(x0);
  const double fy = y - static_cast<double>(y0);
  const double v00 = values[y0 * width + x0];
  const double v10 = values[y0 * width + x1];
  const double v01 = values[y1 * width + x0];
  const double v11 = values[y1 * width + x1];
  const double top = v00 + (v10 - v00) * fx;
  const double bottom = v01 + (v11 - v01) * fx;
  return top + (bottom - top) * fy;
}

double sample_ai_plane(const AiMaps& maps, std::span<const float> plane, double u, double v) {
  // An empty plane is absent; so is one shorter than the maps' grid (it cannot be read safely).
  std::size_t cells = 0;
  if (plane.empty() || maps.width == 0 || maps.height == 0 || __builtin_mul_overflow(maps.width, maps.height, &cells) ||
      plane.size() < cells) {
    return 0.0;
  }
  // Positions 0 and 1 fall on the centres of the first and last cells: with a width of 5, u = 0.5
  // reads column 2 exactly. Clamping keeps positions outside the picture on its border.
  const double x = static_cast<double>(maps.width - 1) * clamp01(u);
  const double y = static_cast<double>(maps.height - 1) * clamp01(v);
  return sample_bilinear(plane, maps.width, maps.height, x, y);
}

namespace {

// Takes the median depth of the cells whose person value exceeds 0.5, or 1.0 if there are none.
// For an even count it picks the upper of the two middle values, such as the third of four.
double compute_person_reference_depth(const AiMaps& maps) {
  const Floats& person = maps.people[people_plane::person];
  const std::size_t n = std::min(maps.depth.size(), person.size());
  std::vector<float> values;
  for (std::size_t i = 0; i < n; ++i) {
    if (person[i] > 0.5f) values.push_back(maps.depth[i]);
  }
  if (values.empty()) return 1.0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // Comparing by a total-order key keeps the ordering valid even if a depth is NaN; a plain
  // less-than would break what nth_element requires.
  std::nth_element(values.begin(), mid, values.end(),
                   [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  return *mid;
}

}  // namespace

// The size test guards the person plane's index in the computation. The result is kept in
// maps.subject_depth, since behind_person_weight asks for it at every sampled point and the median
// scans the whole grid.
double person_reference_depth(const AiMaps& maps) {
  if (maps.people.size() < people_plane::count || maps.depth.empty()) return 0.0;
  return maps.subject_depth.get_or_compute([&] { return compute_person_reference_depth(maps); });
}

namespace {

double people_value(const AiMaps& maps, std::size_t index, double u, double v) {
  return index < maps.people.size() ? sample_ai_plane(maps, maps.people[index], u, v) : 0.0;
}

// Larger depth values count as nearer, so a positive difference lies behind the person. The weight
// rises from a difference of 0.02 to 0.30: subject 0.8 and depth 0.64 give t = 0.5 and weight 0.5.
// The last factor removes the person's own area.
double behind_person_weight(const AiMaps& maps, double u, double v) {
  if (maps.people.empty() || maps.depth.empty()) return 0.0;
  const double subject = person_reference_depth(maps);
  const double depth = sample_ai_plane(maps, maps.depth, u, v);
  const double person = people_value(maps, people_plane::person, u, v);
  const double d = std::max(subject - depth, 0.0);
  double t = (d - 0.02) / 0.28;
  t = clamp01(t);
  return t * t * (3.0 - 2.0 * t) * (1.0 - person);
}

}  // namespace

double ai_map_weight(const AiMaps& maps, std::uint8_t kind, double u, double v) {
  switch (kind) {
    case ai_kind::skin: {
      if (maps.people.empty()) return 0.0;
      const double sum = people_value(maps, people_plane::face_skin, u, v) +
                         people_value(maps, people_plane::body_skin, u, v);
      // Both skin planes can be partly set at one point, so their sum is capped at full weight.
      return std::min(sum, 1.0);
    }
    case ai_kind::face: return people_value(maps, people_plane::face_skin, u, v);
    case ai_kind::hair: return people_value(maps, people_plane::hair, u, v);
    case ai_kind::clothes: return people_value(maps, people_plane::clothes, u, v);
    case ai_kind::person: return people_value(maps, people_plane::person, u, v);
    case ai_kind::background:
      if (maps.people.empty()) return 0.0;
      // With some planes but not the full set, the whole picture counts as background; with no
      // planes at all the weight is 0.
      if (maps.people.size() < people_plane::count) return 1.0;
      return 1.0 - people_value(maps, people_plane::person, u, v);
    case ai_kind::behind_person: return behind_person_weight(maps, u, v);
    case ai_kind::depth: return sample_ai_plane(maps, maps.depth, u, v);
    case ai_kind::sky: return sample_ai_plane(maps, maps.sky, u, v);
    case ai_kind::in_focus: return sample_ai_plane(maps, maps.focus, u, v);
    default: break;
  }
  // Face parts are indexed by their distance from eyes, so the order of face_parts must match the
  // order of the ai_kind values in this range.
  if (kind >= ai_kind::eyes && kind <= ai_kind::smile_lines) {
    const std::size_t index = kind - ai_kind::eyes;
    return index < maps.face_parts.size() ? sample_ai_plane(maps, maps.face_parts[index], u, v) : 0.0;
  }
  return 0.0;
}

// Groups person cells into regions connected by their sides, drops the small ones and returns one
// box around the rest, or nothing if there is no person cell. The result is expressed in the
// coordinates of map.box.
std::optional<FractionBox> find_person_regions(const PeopleMap& map) {
  const std::size_t w = map.width;
  const std::size_t h = map.height;
  const std::size_t cells = checked_mul(w, h);
  // Dividing the score count avoids a product that could overflow.
  check(map.scores.size() / people_class_count >= cells, "find_person_regions: fewer than six scores per cell");
  if (cells == 0) return std::nullopt;

  // A cell belongs to a person when its first class score is below 0.5; the other scores are not
  // consulted.
  auto is_person = [&](std::size_t i) { return map.scores[i * people_class_count] < 0.5f; };
  struct Region {
    std::size_t count = 0, min_col = 0, max_col = 0, min_row = 0, max_row = 0;
  };
  std::vector<Region> regions;
  std::vector<std::uint8_t> visited(cells, 0);
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < cells; ++start) {
    if (visited[start] || !is_person(start)) continue;
    // The count starts at 0 because the start cell is counted when it is popped.
    Region region{0, start % w, start % w, start / w, start / w};
    visited[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      const std::size_t col = i % w;
      const std::size_t row = i / w;
      ++region.count;
      region.min_col = std::min(region.min_col, col);
      region.max_col = std::max(region.max_col, col);
      region.min_row = std::min(region.min_row, row);
      region.max_row = std::max(region.max_row, row);
      auto visit = [&](std::size_t j) {
        if (!visited[j] && is_person(j)) {
          // Marking a cell when it is pushed, not when it is popped, keeps it from entering the
          // stack twice.
          visited[j] = 1;
          stack.push_back(j);
        }
      };
      // The border tests stop a step from wrapping into the neighbouring row or leaving the grid.
      if (col > 0) visit(i - 1);
      if (col + 1 < w) visit(i + 1);
      if (row > 0) visit(i - w);
      if (row + 1 < h) visit(i + w);
    }
    regions.push_back(region);
  }
  if (regions.empty()) return std::nullopt;

  std::size_t largest = 0;
  for (const Region& r : regions) largest = std::max(largest, r.count);
  std::size_t cx0 = w, cy0 = h, cx1 = 0, cy1 = 0;
  for (const Region& r : regions) {
    // Regions under a quarter of the largest are treated as noise: with a largest of 100 cells, 24
    // is dropped and 25 is kept.
    if (r.count * 4 < largest) continue;
    cx0 = std::min(cx0, r.min_col);
    cy0 = std::min(cy0, r.min_row);
    cx1 = std::max(cx1, r.max_col);
    cy1 = std::max(cy1, r.max_row);
  }
  // The last column maps to the box's far edge. With w = 101 and a box from 0.2 to 0.7, columns 20
  // to 60 give 0.3 to 0.5.
  const double sx = static_cast<double>(std::max<std::size_t>(w - 1, 1));
  const double sy = static_cast<double>(std::max<std::size_t>(h - 1, 1));
  const FractionBox& b = map.box;
  return FractionBox{b.x0 + static_cast<double>(cx0) * (b.x1 - b.x0) / sx,
                     b.y0 + static_cast<double>(cy0) * (b.y1 - b.y0) / sy,
                     b.x0 + static_cast<double>(cx1) * (b.x1 - b.x0) / sx,
                     b.y0 + static_cast<double>(cy1) * (b.y1 - b.y0) / sy};
}

// Builds a temporary score map from the face skin plane alone, so the box surrounds faces, not
// whole bodies. The plane must match the grid size exactly.
std::optional<FractionBox> find_person_box(const AiMaps& maps) {
  if (maps.people.empty()) return std::nullopt;
  const Floats& face_skin = maps.people[people_plane::face_skin];
  const std::size_t cells = checked_mul(maps.width, maps.height);
  if (cells == 0 || face_skin.size() != cells) return std::nullopt;

  PeopleMap map;
  map.width = maps.width;
  map.height = maps.height;
  map.scores.assign(checked_mul(cells, people_class_count), 0.0f);
  for (std::size_t i = 0; i < cells; ++i) {
    const float g = face_skin[i];
    // Storing 1 - g makes the region search accept cells with face skin above 0.5.
    map.scores[i * people_class_count] = 1.0f - g;
    map.scores[i * people_class_count + 3] = g;
  }
  const std::optional<FractionBox> box = find_person_regions(map);
  if (!box) return std::nullopt;
  // The fractions are scaled back to grid cells, and a box under 4 cells in either direction is
  // rejected as too small.
  const bool wide = static_cast<double>(maps.width) * (box->x1 - box->x0) >= 4.0;
  const bool tall = static_cast<double>(maps.height) * (box->y1 - box->y0) >= 4.0;
  if (!wide || !tall) return std::nullopt;
  return box;
}

}  // namespace lq::core
