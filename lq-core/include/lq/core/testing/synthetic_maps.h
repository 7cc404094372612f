#pragma once
// Small synthetic AI maps for tests: planes of known shape and maps assembled from them, so that
// masks, portrait filters and the warp can be tested without running any model.
#include <cstddef>
#include <utility>
#include <vector>

#include "lq/core/aimaps.h"

namespace lq::core::testing {

// A width x height plane whose value at (column, row) is f(column, row).
template <class F>
std::vector<float> plane_from(std::size_t width, std::size_t height, F&& f) {
  std::vector<float> plane(width * height);
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) plane[row * width + col] = static_cast<float>(f(col, row));
  }
  return plane;
}

inline std::vector<float> constant_plane(std::size_t width, std::size_t height, float value) {
  return std::vector<float>(width * height, value);
}

// 0 at the left column rising linearly to 1 at the right one (0 everywhere when one column wide).
inline std::vector<float> ramp_x_plane(std::size_t width, std::size_t height) {
  return plane_from(width, height, [&](std::size_t col, std::size_t) {
    return width > 1 ? static_cast<double>(col) / static_cast<double>(width - 1) : 0.0;
  });
}

// `inside` on columns col0..col1 and rows row0..row1 (inclusive), `outside` elsewhere.
inline std::vector<float> rect_plane(std::size_t width, std::size_t height, std::size_t col0, std::size_t row0,
                                     std::size_t col1, std::size_t row1, float inside = 1.0f, float outside = 0.0f) {
  return plane_from(width, height, [&](std::size_t col, std::size_t row) {
    return (col >= col0 && col <= col1 && row >= row0 && row <= row1) ? inside : outside;
  });
}

// 1 within `radius` pixels of (cx, cy), 0 outside.
inline std::vector<float> disc_plane(std::size_t width, std::size_t height, double cx, double cy, double radius) {
  return plane_from(width, height, [&](std::size_t col, std::size_t row) {
    const double dx = static_cast<double>(col) - cx;
    const double dy = static_cast<double>(row) - cy;
    return dx * dx + dy * dy <= radius * radius ? 1.0 : 0.0;
  });
}

// Maps as the analysis leaves them before any model stage: luma and focus only.
inline AiMaps blank_maps(std::size_t width, std::size_t height, float focus = 0.0f, float luma = 0.5f) {
  AiMaps maps;
  maps.width = width;
  maps.height = height;
  maps.focus = constant_plane(width, height, focus);
  maps.luma = constant_plane(width, height, luma);
  return maps;
}

// The depth stage's result: nearness and sky planes (sky all 0 when not given).
inline void set_depth(AiMaps& maps, std::vector<float> depth, std::vector<float> sky = {}) {
  if (sky.empty()) sky = constant_plane(maps.width, maps.height, 0.0f);
  maps.subject_depth.reset();
  maps.depth = std::move(depth);
  maps.sky = std::move(sky);
}

// The people stage's five planes; those not given are all 0.
inline void set_people(AiMaps& maps, std::vector<float> person, std::vector<float> face_skin = {},
                       std::vector<float> body_skin = {}, std::vector<float> hair = {},
                       std::vector<float> clothes = {}) {
  auto or_zero = [&](std::vector<float>& p) {
    if (p.empty()) p = constant_plane(maps.width, maps.height, 0.0f);
    return std::move(p);
  };
  maps.subject_depth.reset();
  maps.people.clear();
  maps.people.push_back(or_zero(face_skin));
  maps.people.push_back(or_zero(body_skin));
  maps.people.push_back(or_zero(hair));
  maps.people.push_back(or_zero(clothes));
  maps.people.push_back(or_zero(person));
}

// The face stage's thirteen planes, all 0 but `plane` at `index` (0 = eyes .. 12 = smile lines).
inline void set_face_part(AiMaps& maps, std::size_t index, std::vector<float> plane) {
  if (maps.face_parts.size() != face_part_plane_count) {
    maps.face_parts.assign(face_part_plane_count, constant_plane(maps.width, maps.height, 0.0f));
  }
  maps.face_parts.at(index) = std::move(plane);
}

// A segmentation result over `box` whose person cells are where `person` exceeds 0.5: background
// score 1 - person, face-skin score person, the other classes 0.
inline PeopleMap people_map_from(std::size_t width, std::size_t height, const std::vector<float>& person,
                                 FractionBox box = {}) {
  PeopleMap map;
  map.width = width;
  map.height = height;
  map.box = box;
  map.scores.assign(width * height * people_class_count, 0.0f);
  for (std::size_t i = 0; i < width * height; ++i) {
    map.scores[i * people_class_count] = 1.0f - person[i];
    map.scores[i * people_class_count + 3] = person[i];
  }
  return map;
}

}  // namespace lq::core::testing
