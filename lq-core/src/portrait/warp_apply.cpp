// Resampling pictures through the warp: every destination pixel reads the source point that
// warp_source_point gives, with bilinear interpolation.
#include "lq/core/portrait/warp_apply.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {

namespace {

double position(std::size_t i) { return static_cast<double>(i); }

// Fraction of a picture coordinate: i / max(size - 1, 1).
double fraction(double i, std::size_t size) { return i / position(std::max<std::size_t>(size, 2) - 1); }

}  // namespace

// Blends the four pixels around (x, y), given in pixels, treating all four channels alike. The
// image must have at least one pixel, because width - 1 and height - 1 are unsigned and would wrap
// at 0.
std::array<float, 4> sample_rgba_bilinear(const RgbaImage& image, double x, double y) {
  const double xmax = position(image.width - 1), ymax = position(image.height - 1);
  // std::clamp hands NaN back, so it is replaced before the conversion to an index.
  x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, xmax);
  y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, ymax);
  const std::size_t x0 = to_index(std::floor(x), image.width - 1);
  const std::size_t y0 = to_index(std::floor(y), image.height - 1);
  // In the last column both neighbours are the same pixel, which keeps the read inside the row.
  const std::size_t x1 = std::min(x0 + 1, image.width - 1);
  const std::size_t y1 = std::min(y0 + 1, image.height - 1);
  const float fx = static_cast<float>(x - position(x0));
  const float fy = static_cast<float>(y - position(y0));
  const float* a = image.row(y0) + x0 * 4;
  const float* b = image.row(y0) + x1 * 4;
  const float* c = image.row(y1) + x0 * 4;
  const float* d = image.row(y1) + x1 * 4;
  std::array<float, 4> out;
  for (std::size_t k = 0; k < 4; ++k) {
    const float top = a[k] + (b[k] - a[k]) * fx;
    const float bottom = c[k] + (d[k] - c[k]) * fx;
    out[k] = top + (bottom - top) * fy;
  }
  return out;
}

// Each row writes its own part of out and reads just the shared warp and image, so rows do not
// depend on each other.
RgbaImage warp_image(const WarpModel& warp, const RgbaImage& image) {
  const std::size_t w = image.width, h = image.height;
  RgbaImage out(w, h, Floats(checked_mul(w, h, 4)));
  const double sx = position(w - 1), sy = position(h - 1);
  par::for_rows(h, [&](std::size_t y) {
    float* row = out.row(y);
    const double v = fraction(position(y), h);
    for (std::size_t x = 0; x < w; ++x) {
      const auto [su, sv] = warp_source_point(warp, fraction(position(x), w), v);
      // The scale is the reverse of fraction(), so an unmoved point reads its own pixel: in a
      // width of 5, x = 3 becomes 0.75 and then 3 again.
      const auto p = sample_rgba_bilinear(image, sx * su, sy * sv);
      std::copy(p.begin(), p.end(), row + x * 4);
    }
  });
  return out;
}

// Estimates which part of the photo a region reads, by warping a 17 by 17 grid of points that
// includes the region's corners, then padding the box around the results.
PixelRect warp_source_rect(const WarpModel& warp, const PixelRect& region, std::size_t W, std::size_t H) {
  const PixelRect whole{0, 0, W, H};
  if (W == 0 || H == 0) return whole;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double min_u = inf, max_u = -inf, min_v = inf, max_v = -inf;
  // Converted before subtracting, so an empty region gives -1 here and not a wrapped huge number.
  const double rw = position(region.width) - 1.0, rh = position(region.height) - 1.0;
  for (int j = 0; j <= 16; ++j) {
    for (int i = 0; i <= 16; ++i) {
      const double px = position(region.x) + rw * i / 16.0;
      const double py = position(region.y) + rh * j / 16.0;
      const auto [su, sv] = warp_source_point(warp, fraction(px, W), fraction(py, H));
      if (!std::isnan(su)) min_u = std::min(min_u, su), max_u = std::max(max_u, su);
      if (!std::isnan(sv)) min_v = std::min(min_v, sv), max_v = std::max(max_v, sv);
    }
  }
  double stroke_x = 0.0, stroke_y = 0.0;
  // A small stroke can fall between the probe points. Its weight is at most 1, so the summed
  // stroke lengths bound what all strokes together can shift.
  for (const PushStroke& s : warp.strokes) {
    stroke_x += std::fabs(s.x1 - s.x0);
    stroke_y += std::fabs(s.y1 - s.y0);
  }
  // An arm point still moves up to inner_margin + outer_falloff from the band's start, so this
  // product bounds the arm shift.
  const double arms = warp.arms ? (warp.arms->inner_margin + warp.arms->outer_falloff) * std::fabs(warp.arms->amount)
                                : 0.0;
  // With W = 1000 and one stroke 0.05 wide, the pad is 53 columns; the 3 extra leave room for
  // rounding and the bilinear neighbour.
  const double pad_x = position(W) * (stroke_x + arms) + 3.0;
  const double pad_y = position(H) * stroke_y + 3.0;
  const double wl = position(W - 1), hl = position(H - 1);
  // Every conversion saturates: a huge or missing pad widens the rectangle to the picture's edge.
  const std::size_t left = to_index(std::floor(min_u * wl - pad_x), W - 1);
  const std::size_t top = to_index(std::floor(min_v * hl - pad_y), H - 1);
  const double r = std::ceil(max_u * wl + pad_x), b = std::ceil(max_v * hl + pad_y);
  // Written so that NaN, like a value past the edge, fails the comparison and takes the last
  // column.
  const std::size_t right = r < wl ? to_size(r) : W - 1;
  const std::size_t bottom = b < hl ? to_size(b) : H - 1;
  if (min_u > max_u || min_v > max_v || left > right || top > bottom) return whole;
  // Both edges are inclusive, hence the + 1.
  return {left, top, right - left + 1, bottom - top + 1};
}

// Gives a region of the warped picture while loading just the part of the photo it needs. The
// result has the size of region, not of the loaded rect.
RgbaImage warp_region(const WarpModel& warp, const PixelRect& region, std::size_t W, std::size_t H,
                      const PictureSource& source) {
  const PixelRect rect = warp_source_rect(warp, region, W, H);
  const RgbaImage src = source(rect);
  // Sample positions are offset by the rect's corner, so a picture of another size would be read
  // at the wrong place.
  check(src.width == rect.width && src.height == rect.height, "warp_region: the source gave the wrong size");
  RgbaImage out(region.width, region.height, Floats(checked_mul(region.width, region.height, 4)));
  const double wl = position(std::max<std::size_t>(W, 1) - 1), hl = position(std::max<std::size_t>(H, 1) - 1);
  const double left = position(rect.x), top = position(rect.y);
  par::for_rows(region.height, [&](std::size_t j) {
    float* row = out.row(j);
    // Fractions refer to the whole picture, not the region, so neighbouring regions join up.
    const double v = fraction(position(region.y + j), H);
    for (std::size_t i = 0; i < region.width; ++i) {
      const auto [su, sv] = warp_source_point(warp, fraction(position(region.x + i), W), v);
      // Moves the position from photo to rect coordinates: column 500 with a rect starting at 447
      // reads column 53. Positions outside the rect are clamped to its border.
      const auto p = sample_rgba_bilinear(src, wl * su - left, hl * sv - top);
      std::copy(p.begin(), p.end(), row + i * 4);
    }
  });
  return out;
}

}  // namespace lq::core
