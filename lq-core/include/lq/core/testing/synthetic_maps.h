#pragma once
// Small synthetic AI maps for tests: planes of known shape and maps assembled from them, so that
// masks, portrait filters and the warp can be tested without running any model.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/portrait/face_geometry.h"
#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/portrait/face_maps.h"
#include "lq/core/testing/sine.h"

namespace lq::core::testing {

// A width x height plane whose value at (column, row) is f(column, row).
template <class F>
Floats plane_from(std::size_t width, std::size_t height, F&& f) {
  Floats plane(width * height);  // every value is set below
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) plane[row * width + col] = static_cast<float>(f(col, row));
  }
  return plane;
}

inline Floats constant_plane(std::size_t width, std::size_t height, float value) {
  return Floats(width * height, value);
}

// 0 at the left column rising linearly to 1 at the right one (0 everywhere when one column wide).
inline Floats ramp_x_plane(std::size_t width, std::size_t height) {
  return plane_from(width, height, [&](std::size_t col, std::size_t) {
    return width > 1 ? static_cast<double>(col) / static_cast<double>(width - 1) : 0.0;
  });
}

// `inside` on columns col0..col1 and rows row0..row1 (inclusive), `outside` elsewhere.
inline Floats rect_plane(std::size_t width, std::size_t height, std::size_t col0, std::size_t row0, std::size_t col1,
                         std::size_t row1, float inside = 1.0f, float outside = 0.0f) {
  return plane_from(width, height, [&](std::size_t col, std::size_t row) {
    return (col >= col0 && col <= col1 && row >= row0 && row <= row1) ? inside : outside;
  });
}

// 1 within `radius` pixels of (cx, cy), 0 outside.
inline Floats disc_plane(std::size_t width, std::size_t height, double cx, double cy, double radius) {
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
inline void set_depth(AiMaps& maps, Floats depth, Floats sky = {}) {
  if (sky.empty()) sky = constant_plane(maps.width, maps.height, 0.0f);
  maps.subject_depth.reset();
  maps.depth = std::move(depth);
  maps.sky = std::move(sky);
}

// The people stage's five planes; those not given are all 0.
inline void set_people(AiMaps& maps, Floats person, Floats face_skin = {}, Floats body_skin = {}, Floats hair = {},
                       Floats clothes = {}) {
  auto or_zero = [&](Floats& p) {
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
inline void set_face_part(AiMaps& maps, std::size_t index, Floats plane) {
  if (maps.face_parts.size() != face_part_plane_count) {
    maps.face_parts.assign(face_part_plane_count, constant_plane(maps.width, maps.height, 0.0f));
  }
  maps.face_parts.at(index) = std::move(plane);
}

// A segmentation result over `box` whose person cells are where `person` exceeds 0.5: background
// score 1 - person, face-skin score person, the other classes 0.
inline PeopleMap people_map_from(std::size_t width, std::size_t height, std::span<const float> person,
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

// A frontal face drawn with ellipses, in fractions of the picture: the face oval, two eyes with
// their lids and irises, brows, nose, cheeks and a closed-lip mouth, every landmark of the lists
// the face-part maps use placed on its shape; other landmarks sit at the face's centre.
struct SyntheticFace {
  double cx = 0.5;  // centre of the face oval
  double cy = 0.5;
  double width = 0.4;         // oval width, fraction of the picture's width
  double height = 0.6;        // oval height, fraction of the picture's height
  bool iris_points = true;    // 478 landmarks with the iris points, else 468
  double eye_height = 0.035;  // half-height of each eye opening, fraction of the face height

  // A point at (u, v) in face units: -0.5..0.5 of the oval's width and height around its centre.
  FacePoint at(double u, double v) const { return {cx + u * width, cy + v * height}; }
  double eye_centre_u(int side) const { return side * 0.2; }  // side -1: eye A (picture left), +1: eye B
  static constexpr double eye_v = -0.1;
  static constexpr double eye_half_width = 0.09;
  static constexpr double iris_radius = 0.03;  // in face widths
  static constexpr double mouth_v = 0.27;
};

inline std::vector<FacePoint> synthetic_face_points(const SyntheticFace& face = {}) {
  using std::numbers::pi;
  std::vector<FacePoint> p(face.iris_points ? 478 : 468, face.at(0.0, 0.0));
  for (std::size_t k = 0; k < face_mesh::face_oval.size(); ++k) {
    const double a = 2.0 * pi * static_cast<double>(k) / 36.0;
    p[face_mesh::face_oval[k]] = face.at(0.5 * sine(a), -0.5 * cosine(a));
  }
  // Eye contours: outer corner, along the lower lid to the inner corner, back along the upper lid.
  for (int side : {-1, 1}) {
    const auto& contour = side < 0 ? first_eye_contour : second_eye_contour;
    for (std::size_t k = 0; k < 16; ++k) {
      const double a = pi * static_cast<double>(k) / 8.0;
      p[contour[k]] = face.at(face.eye_centre_u(side) + side * face.eye_half_width * cosine(a),
                              SyntheticFace::eye_v + face.eye_height * sine(a));
    }
    // Brows: the upper edge from the outer end inwards, the lower edge back out.
    const auto& brow = side < 0 ? face_mesh::brow_a : face_mesh::brow_b;
    for (std::size_t k = 0; k < 5; ++k) {
      const double t = static_cast<double>(k) / 4.0;
      p[brow[k]] = face.at(face.eye_centre_u(side) + side * (0.1 - 0.2 * t), -0.21 - 0.01 * sine(pi * t));
      p[brow[5 + k]] = face.at(face.eye_centre_u(side) + side * (-0.1 + 0.2 * t), -0.18);
    }
  }
  // Lips: corners, lower lip, other corner, upper lip; the inner line nearly closed.
  for (std::size_t k = 0; k < 20; ++k) {
    const double a = pi * static_cast<double>(k) / 10.0;
    p[face_mesh::outer_lips[k]] = face.at(-0.15 * cosine(a), SyntheticFace::mouth_v + 0.05 * sine(a));
    p[face_mesh::inner_lips[k]] = face.at(-0.11 * cosine(a), SyntheticFace::mouth_v + 0.012 * sine(a));
  }
  p[face_mesh::nose_tip] = face.at(0.0, 0.08);
  p[face_mesh::below_nose] = face.at(0.0, 0.13);
  p[face_mesh::nose_base_a] = face.at(-0.06, 0.12);
  p[face_mesh::nose_base_b] = face.at(0.06, 0.12);
  p[face_mesh::nose_wing_a] = face.at(-0.08, 0.1);
  p[face_mesh::nose_wing_b] = face.at(0.08, 0.1);
  p[face_mesh::cheek_a] = face.at(-0.22, 0.08);
  p[face_mesh::cheek_b] = face.at(0.22, 0.08);
  if (face.iris_points) {
    for (int side : {-1, 1}) {
      const std::size_t centre = side < 0 ? 468 : 473;
      const FacePoint c = face.at(face.eye_centre_u(side), SyntheticFace::eye_v);
      const double r = SyntheticFace::iris_radius * face.width;
      p[centre] = c;
      p[centre + 1] = {c.x + r, c.y};
      p[centre + 2] = {c.x, c.y - r};
      p[centre + 3] = {c.x - r, c.y};
      p[centre + 4] = {c.x, c.y + r};
    }
  }
  return p;
}

// Inside the ellipse of semi-axes (ru, rv) around (u0, v0), all in face units.
inline bool in_face_ellipse(const SyntheticFace& face, double x, double y, double u0, double v0, double ru, double rv) {
  const double u = (x - face.cx) / face.width - u0;
  const double v = (y - face.cy) / face.height - v0;
  return (u / ru) * (u / ru) + (v / rv) * (v / rv) <= 1.0;
}

// Linear RGB colours of the synthetic portrait.
struct SyntheticPortraitColours {
  Rgb background{0.2, 0.25, 0.3};
  Rgb skin{0.6, 0.42, 0.33};
  Rgb eye_white{0.75, 0.75, 0.75};
  Rgb iris{0.03, 0.02, 0.015};
  Rgb lips{0.45, 0.1, 0.1};
};

// A width x height picture of the synthetic face (opaque), pixels sampled at their centres.
inline RgbaImage synthetic_face_photo(std::size_t width, std::size_t height, const SyntheticFace& face = {},
                                      const SyntheticPortraitColours& colours = {}) {
  RgbaImage image = new_image(width, height);
  const double iris_v = SyntheticFace::iris_radius * face.width / face.height;
  for (std::size_t row = 0; row < height; ++row) {
    for (std::size_t col = 0; col < width; ++col) {
      const double x = (static_cast<double>(col) + 0.5) / static_cast<double>(width);
      const double y = (static_cast<double>(row) + 0.5) / static_cast<double>(height);
      Rgb c = colours.background;
      if (in_face_ellipse(face, x, y, 0, 0, 0.5, 0.5)) c = colours.skin;
      for (int side : {-1, 1}) {
        const double u0 = face.eye_centre_u(side);
        if (in_face_ellipse(face, x, y, u0, SyntheticFace::eye_v, SyntheticFace::eye_half_width, face.eye_height)) {
          c = in_face_ellipse(face, x, y, u0, SyntheticFace::eye_v, SyntheticFace::iris_radius, iris_v)
                  ? colours.iris
                  : colours.eye_white;
        }
      }
      if (in_face_ellipse(face, x, y, 0, SyntheticFace::mouth_v, 0.15, 0.05)) c = colours.lips;
      float* px = image.row(row) + col * 4;
      px[0] = static_cast<float>(c.r);
      px[1] = static_cast<float>(c.g);
      px[2] = static_cast<float>(c.b);
      px[3] = 1.0f;
    }
  }
  return image;
}

// Maps of a width x height grid holding the synthetic face: face skin and person on the oval (the
// person also below it), and the face-part planes and landmarks of the face stage.
inline AiMaps synthetic_face_maps(std::size_t width, std::size_t height, const SyntheticFace& face = {}) {
  AiMaps maps = blank_maps(width, height);
  auto inside = [&](std::size_t col, std::size_t row) {
    const double x = static_cast<double>(col) / static_cast<double>(width > 1 ? width - 1 : 1);
    const double y = static_cast<double>(row) / static_cast<double>(height > 1 ? height - 1 : 1);
    return std::pair{x, y};
  };
  set_people(maps,
             plane_from(width, height,
                        [&](std::size_t c, std::size_t r) {
                          const auto [x, y] = inside(c, r);
                          return in_face_ellipse(face, x, y, 0, 0, 0.5, 0.5) ||
                                         (y > face.cy && std::fabs(x - face.cx) < face.width * 0.6)
                                     ? 1.0
                                     : 0.0;
                        }),
             plane_from(width, height, [&](std::size_t c, std::size_t r) {
               const auto [x, y] = inside(c, r);
               return in_face_ellipse(face, x, y, 0, 0, 0.5, 0.5) ? 1.0 : 0.0;
             }));
  build_face_maps(maps, synthetic_face_points(face));
  return maps;
}

}  // namespace lq::core::testing
