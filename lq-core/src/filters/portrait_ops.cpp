// Plane operations shared by the portrait and face filters.
#include "lq/core/filters/portrait_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lq/core/aimaps.h"
#include "lq/core/blur.h"
#include "lq/core/gamma.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/portrait/warp.h"

namespace lq::core {
namespace {

// The face-oval landmarks of the 468-point mesh, in order around the face.
constexpr std::size_t kFaceOval[] = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                     397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                     172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};

// An absent key reads as 0 instead of failing, so area_mask works with partly filled parameters.
double key_or_zero(const ParamMap& params, std::string_view key) {
  const auto it = params.find(key);
  return it == params.end() ? 0.0 : it->second;
}

// Keeps a unless b is strictly greater, so a NaN in b is ignored while a NaN in a stays.
float larger(float a, float b) { return b > a ? b : a; }

}  // namespace

// Weight of a soft round area around a chosen point, or 1 for the whole picture when "area" is
// absent or zero.
double area_mask(double X, double Y, double W, double H, const ParamMap& params) {
  const auto area = params.find("area");
  if (area == params.end() || area->second == 0.0) return 1.0;
  // Both axes are divided by the shorter side, so the area is a circle in pixels whatever the
  // picture's shape.
  const double m = std::min(W, H);
  const double dx = (X - W * key_or_zero(params, "areaX") / 100.0) / m;
  const double dy = (Y - H * key_or_zero(params, "areaY") / 100.0) / m;
  // The minimum keeps the two smoothstep edges apart when the size is missing or zero.
  const double size = std::max(key_or_zero(params, "areaSize") / 100.0, 0.02);
  // With size 0.2 the weight is 1 up to a distance of 0.13 and reaches 0 at 0.23.
  return 1.0 - smoothstep(0.65 * size, 1.15 * size, std::sqrt(dx * dx + dy * dy));
}

// Multiplies separate tests on hue, saturation and luma, so failing any one of them gives 0. With
// a skin_range of 20, hues within 12 of 25 count fully and those beyond 24 not at all. Nearly
// grey, very saturated and very dark colours fade out. skin_range must be above zero for the hue
// edges to differ.
double skin_weight(double r, double g, double b, double skin_range) {
  const HueSat hs = hue_sat(r, g, b);
  const double d = hue_distance(hs.hue, 25.0);
  return (1.0 - smoothstep(0.6 * skin_range, 1.2 * skin_range, d)) * smoothstep(0.06, 0.16, hs.sat) *
         (1.0 - smoothstep(0.7, 0.9, hs.sat)) * smoothstep(0.1, 0.28, luma(r, g, b));
}

Floats skin_area_mask(const RgbaImage& image, const ParamMap& params, double skin_range, const Region& frame) {
  const std::size_t width = image.width;
  Floats out(image.pixel_count());
  const GammaTables& t = gamma_tables();
  const double W = static_cast<double>(frame.full_width), H = static_cast<double>(frame.full_height);
  par::for_chunks(out.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = image.pixels.data() + i * 4;
      const double skin = skin_weight(to_gamma(t, p[0]), to_gamma(t, p[1]), to_gamma(t, p[2]), skin_range);
      // The frame offset turns buffer positions into full-picture ones, which area_mask expects
      // along with the full W and H.
      const double X = static_cast<double>(frame.x + i % width), Y = static_cast<double>(frame.y + i / width);
      out[i] = static_cast<float>(skin * area_mask(X, Y, W, H, params));
    }
  });
  return out;
}

// Blurs values * weight and divides by the blurred weight, so pixels with weight 0 do not bleed
// into their neighbours. For a true weighted mean the caller must pass blurred_weight made from
// the same weight with the same radius.
std::expected<Floats, Cancelled> weighted_blur(const RenderContext& context, std::span<const float> values,
                                               std::span<const float> weight, std::span<const float> blurred_weight,
                                               std::size_t width, std::size_t height, double radius) {
  const std::size_t n = std::min(values.size(), weight.size());
  Floats product(n);
  par::for_chunks(n, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) product[i] = values[i] * weight[i];
  });
  auto blurred = blur_plane(context, product, width, height, radius);
  if (!blurred) return std::unexpected(blurred.error());
  Floats& out = *blurred;
  const std::size_t m = std::min({out.size(), blurred_weight.size(), values.size()});
  par::for_chunks(m, 65536, [&](std::size_t b, std::size_t e) {
    // Where almost no weight lies nearby the quotient would be unstable, so the input value is
    // kept.
    for (std::size_t i = b; i < e; ++i) out[i] = blurred_weight[i] > 0.001f ? out[i] / blurred_weight[i] : values[i];
  });
  // `out` is a reference into `blurred`, so without the move the plane would be copied.
  return std::move(out);
}

// Maximum over 2 * radius + 1 pixels centred on each pixel along one direction, at a cost per
// pixel that does not grow with the radius. Pixels outside the image do not take part.
Floats directional_max(std::span<const float> values, std::size_t width, std::size_t height, std::size_t radius, int dx,
                       int dy) {
  const std::size_t cells = checked_mul(width, height);
  check(values.size() >= cells, "directional_max: fewer values than pixels");
  // One sign per direction is enough because the window is symmetric.
  check((dx == 1 && (dy == 0 || dy == 1 || dy == -1)) || (dx == 0 && dy == 1), "directional_max: bad direction");
  Floats out(cells);
  if (cells == 0) return out;
  // A window longer than any line gives the same maxima; the limit keeps the sizes small.
  radius = std::min(radius, std::max(width, height));
  // Line starts: the pixels whose predecessor p - (dx, dy) lies outside the image.
  std::vector<std::array<std::size_t, 2>> starts;
  if (dx == 0) {
    for (std::size_t x = 0; x < width; ++x) starts.push_back({x, 0});
  } else if (dy == 0) {
    for (std::size_t y = 0; y < height; ++y) starts.push_back({0, y});
  } else if (dy == 1) {
    // Left column plus top row, with x starting at 1 so that the corner's diagonal is not listed
    // twice. Each pixel lies on exactly one line, which lets the tasks write to `out` without
    // locking.
    for (std::size_t y = height; y-- > 0;) starts.push_back({0, y});
    for (std::size_t x = 1; x < width; ++x) starts.push_back({x, 0});
  } else {
    for (std::size_t y = 0; y < height; ++y) starts.push_back({0, y});
    for (std::size_t x = 1; x < width; ++x) starts.push_back({x, height - 1});
  }
  // Blocks are as long as the window, so a window crosses at most one block border, and the
  // backward maximum at its start joined with the forward maximum at its end covers it. With
  // radius 1, the window padded[1..3] takes backward[1], which holds entries 1 and 2, and
  // forward[3], which holds entry 3.
  const std::size_t window = 2 * radius + 1;
  constexpr float kLow = -std::numeric_limits<float>::infinity();
  par::for_chunks(starts.size(), 8, [&](std::size_t b, std::size_t e) {
    std::vector<std::size_t> index;
    std::vector<float> padded, forward, backward;
    for (std::size_t s = b; s < e; ++s) {
      index.clear();
      std::ptrdiff_t x = static_cast<std::ptrdiff_t>(starts[s][0]), y = static_cast<std::ptrdiff_t>(starts[s][1]);
      while (x >= 0 && y >= 0 && x < static_cast<std::ptrdiff_t>(width) && y < static_cast<std::ptrdiff_t>(height)) {
        index.push_back(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
        x += dx;
        y += dy;
      }
      const std::size_t n = index.size();
      const std::size_t len = n + 2 * radius;
      // Padding with minus infinity gives windows at the line ends their full length without
      // affecting the maximum.
      padded.assign(len, kLow);
      for (std::size_t j = 0; j < n; ++j) padded[radius + j] = values[index[j]];
      forward.resize(len);
      backward.resize(len);
      // Running maxima restarted at every block start (forward) and block end (backward).
      for (std::size_t j = 0; j < len; ++j)
        forward[j] = (j % window == 0) ? padded[j] : larger(forward[j - 1], padded[j]);
      for (std::size_t j = len; j-- > 0;)
        backward[j] = (j + 1 == len || (j + 1) % window == 0) ? padded[j] : larger(backward[j + 1], padded[j]);
      // The window of line position j covers padded[j .. j + 2 * radius].
      for (std::size_t j = 0; j < n; ++j) out[index[j]] = larger(backward[j], forward[j + 2 * radius]);
    }
  });
  return out;
}

// Shows how far each pixel lies below a morphological closing, taking the smallest depth of four
// directions. A single pixel of 0.2 in a field of 0.5 gives 0.3, while a dark line longer than the
// window along one of those directions gives 0 there, so small spots stand out and long lines do
// not.
Floats line_closing_depth(std::span<const float> values, std::size_t width, std::size_t height, std::size_t radius) {
  const std::size_t cells = checked_mul(width, height);
  check(values.size() >= cells, "line_closing_depth: fewer values than pixels");
  Floats out(cells);
  // Starting at infinity lets the first direction set each pixel.
  std::fill(out.begin(), out.end(), std::numeric_limits<float>::infinity());
  Floats negated(cells);
  constexpr int kDirections[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  for (const auto& d : kDirections) {
    const Floats dilated = directional_max(values, width, height, radius, d[0], d[1]);
    par::for_chunks(cells, 65536, [&](std::size_t b, std::size_t e) {
      // A minimum is the negated maximum of negated values, so directional_max serves for the
      // erosion too.
      for (std::size_t i = b; i < e; ++i) negated[i] = -dilated[i];
    });
    const Floats eroded = directional_max(negated, width, height, radius, d[0], d[1]);
    par::for_chunks(cells, 65536, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        const float depth = -eroded[i] - values[i];
        if (depth < out[i]) out[i] = depth;
      }
    });
  }
  return out;
}

// Returns left, top, right and bottom of the oval landmarks, or nothing when there are no maps or
// no face points.
std::optional<std::array<double, 4>> face_oval_box(const AiMaps* maps) {
  if (!maps || !maps->face_points) return std::nullopt;
  const std::vector<FacePoint>& points = *maps->face_points;
  constexpr double kTop = std::numeric_limits<double>::max();
  std::array<double, 4> box{kTop, kTop, -kTop, -kTop};
  for (const std::size_t index : kFaceOval) {
    // An index past the end of the list counts as the centre point, which can widen the box but
    // avoids reading out of bounds.
    const FacePoint p = index < points.size() ? points[index] : FacePoint{0.5, 0.5};
    // x and y are tested separately, so a point with one NaN coordinate still contributes the
    // other. If no x is valid, the left and right limits stay inverted at their starting values.
    if (!std::isnan(p.x)) {
      box[0] = std::min(box[0], p.x);
      box[2] = std::max(box[2], p.x);
    }
    if (!std::isnan(p.y)) {
      box[1] = std::min(box[1], p.y);
      box[3] = std::max(box[3], p.y);
    }
  }
  return box;
}

// Maps a full-picture pixel to 0..1, with the last column and row at exactly 1, and then through
// the warp, if there is one, to the place to read in the AI maps.
std::array<double, 2> ai_source_position(const RenderContext& context, const Region& frame, double X, double Y) {
  double u = X / std::max(static_cast<double>(frame.full_width) - 1.0, 1.0);
  double v = Y / std::max(static_cast<double>(frame.full_height) - 1.0, 1.0);
  if (context.warp) std::tie(u, v) = warp_source_point(*context.warp, u, v);
  return {u, v};
}

Floats ai_plane_at_pixels(const RenderContext& context, const AiMaps& maps, std::span<const float> plane,
                          std::size_t width, std::size_t height) {
  const std::size_t cells = checked_mul(width, height);
  Floats out(cells);
  const Region frame = picture_frame(context, width, height);
  par::for_rows(height, [&](std::size_t row) {
    float* o = out.data() + row * width;
    // Buffer rows are offset by the frame here, and columns likewise in the loop, because
    // ai_source_position works in full-picture pixels.
    const double Y = static_cast<double>(frame.y + row);
    for (std::size_t c = 0; c < width; ++c) {
      const auto [u, v] = ai_source_position(context, frame, static_cast<double>(frame.x + c), Y);
      o[c] = static_cast<float>(sample_ai_plane(maps, plane, u, v));
    }
  });
  return out;
}

}  // namespace lq::core
