// Water reflection: below a straight, possibly tilted water line, the haze veil is lifted, the
// brightness scaled and local contrast and saturation added, faded in over a soft edge.
#include <algorithm>
#include <cmath>

#include "lq/core/blur.h"
#include "lq/core/filters.h"
#include "lq/core/gamma.h"
#include "lq/core/par.h"
#include "lq/core/render_context.h"
#include "lq/core/restore/water.h"
#include "lq/core/tiles.h"
#include "restore_internal.h"

namespace lq::core {
namespace {

// The longer side gets 64 cells and the shorter side its share, but at least 2, so a 6000 x 4000
// picture has 64 x 43 cells.
constexpr double kGridCells = 64.0;

// [start, end) of part k of n parts of [s, e), never empty.
std::pair<std::size_t, std::size_t> part_of(std::size_t s, std::size_t e, std::size_t k, std::size_t n) {
  // Integer division can give an empty part when there are more parts than pixels, so the end is
  // pushed to at least b + 1. Two pixels in four parts give [0,1), [0,1), [1,2), [1,2): pixels
  // repeat, but no mean divides by zero. It needs e > s and k < n to stay inside the range.
  const std::size_t b = s + (e - s) * k / n;
  return {b, std::max(b + 1, s + (e - s) * (k + 1) / n)};
}

// Splits the cell into 4 x 4 parts, averages the smallest colour channel in each and returns the
// lowest of the 16 means. Averaging first keeps one dark, noisy pixel from setting the level of
// the whole cell.
double cell_dark_level(const RgbaImage& image, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
  double lowest = INFINITY;
  for (std::size_t sj = 0; sj < 4; ++sj) {
    const auto [ry0, ry1] = part_of(y0, y1, sj, 4);
    for (std::size_t si = 0; si < 4; ++si) {
      const auto [rx0, rx1] = part_of(x0, x1, si, 4);
      double sum = 0.0;
      for (std::size_t y = ry0; y < ry1; ++y) {
        const float* row = image.row(y);
        for (std::size_t x = rx0; x < rx1; ++x) {
          const float* p = row + x * 4;
          sum += static_cast<double>(std::min({p[0], p[1], p[2]}));
        }
      }
      const double mean = sum / static_cast<double>((ry1 - ry0) * (rx1 - rx0));
      // A NaN mean fails this comparison, so its part is left out.
      if (mean < lowest) lowest = mean;
    }
  }
  return lowest > 0.0 ? lowest : 0.0;
}

// The grid's value at fractional cell position (fx, fy), already limited to the grid.
double sample_grid(const std::vector<double>& grid, std::size_t gx, std::size_t gy, double fx, double fy) {
  // The first two entries hold the grid size; the cells follow row by row.
  const double* cells = grid.data() + 2;
  const std::size_t x0 = to_index(fx, gx - 1), y0 = to_index(fy, gy - 1);
  // In the last column or row both neighbours are the same cell, so the blend never reads past the
  // grid.
  const std::size_t x1 = std::min(x0 + 1, gx - 1), y1 = std::min(y0 + 1, gy - 1);
  const double tx = fx - static_cast<double>(x0), ty = fy - static_cast<double>(y0);
  const auto at = [&](std::size_t x, std::size_t y) { return cells[y * gx + x]; };
  const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
  const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
  return top + (bottom - top) * ty;
}

}  // namespace

// Checks the layout that haze_grid returns: two whole sizes of at least 2, then exactly gx * gy
// cells. sample_grid indexes with these sizes without a check of its own, so a list that fails
// here must not reach it.
bool is_haze_grid(std::span<const double> grid) {
  if (grid.size() < 2) return false;
  const double gx = grid[0], gy = grid[1], cells = static_cast<double>(grid.size() - 2);
  const auto whole = [&](double v) { return std::isfinite(v) && v >= 2.0 && v <= cells && v == std::floor(v); };
  return whole(gx) && whole(gy) && gx * gy == cells;
}

// Takes a dark level per cell, spreads the lowest levels to their neighbours, then smooths the
// result so the veil estimate stays low and has no hard cell edges. Returns gx, gy and the cells,
// as is_haze_grid expects.
std::vector<double> haze_grid(const RgbaImage& image) {
  const std::size_t w = image.width, h = image.height;
  const double long_side = static_cast<double>(std::max(w, h));
  const std::size_t gx = std::max<std::size_t>(2, to_size(std::round(kGridCells * static_cast<double>(w) / long_side)));
  const std::size_t gy = std::max<std::size_t>(2, to_size(std::round(kGridCells * static_cast<double>(h) / long_side)));
  std::vector<double> cells(gx * gy);
  // Each grid row writes only its own cells, so the rows can run side by side.
  par::for_rows(gy, [&](std::size_t i) {
    const auto [y0, y1] = part_of(0, h, i, gy);
    for (std::size_t j = 0; j < gx; ++j) {
      const auto [x0, x1] = part_of(0, w, j, gx);
      cells[i * gx + j] = cell_dark_level(image, x0, x1, y0, y1);
    }
  });
  // 3 x 3 minimum, then 3 x 3 mean, neighbour indices clamped (edge cells count repeatedly).
  const auto clamp_row = [gy](std::size_t i, int d) {
    // Zero is tested before the subtraction because an unsigned index would wrap round.
    return d < 0 ? (i > 0 ? i - 1 : 0) : (d > 0 ? std::min(i + 1, gy - 1) : i);
  };
  const auto clamp_col = [gx](std::size_t j, int d) {
    return d < 0 ? (j > 0 ? j - 1 : 0) : (d > 0 ? std::min(j + 1, gx - 1) : j);
  };
  // Each filter writes to a new buffer, since its neighbours still need the unfiltered values.
  std::vector<double> low(cells.size()), out(2 + cells.size());
  for (std::size_t i = 0; i < gy; ++i)
    for (std::size_t j = 0; j < gx; ++j) {
      double m = INFINITY;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) m = std::min(m, cells[clamp_row(i, di) * gx + clamp_col(j, dj)]);
      low[i * gx + j] = m;
    }
  out[0] = static_cast<double>(gx);
  out[1] = static_cast<double>(gy);
  for (std::size_t i = 0; i < gy; ++i)
    for (std::size_t j = 0; j < gx; ++j) {
      double s = 0.0;
      for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj) s += low[clamp_row(i, di) * gx + clamp_col(j, dj)];
      out[2 + i * gx + j] = s / 9.0;
    }
  return out;
}

// Works out the signed distance of each pixel from the line, then runs veil removal and gain in
// linear light, clarity and saturation on gamma values, and a blend back in linear light.
// Cancelled comes back only when the clarity blur stops early.
std::expected<RgbaImage, Cancelled> apply_water_reflection(RgbaImage image, const ParamGetter& param,
                                                           const RenderContext& context, const LumaFunction& luma) {
  const double clear = param("clear") / 100.0 * 0.8;
  // Brightness works in powers of two: 100 gives a gain of about 1.68, -100 about 0.59.
  const double gain = std::exp2(param("brightness") / 100.0 * 0.75);
  const double clarity = param("clarity") / 100.0;
  const double saturation = param("saturation") / 100.0;
  // The added 0.003 keeps a feather setting of 0 from dividing by zero further down.
  const double feather = 0.003 + param("feather") / 100.0 * 0.12;
  const double pos = param("position") / 100.0;
  const double theta = param("rotation") * M_PI / 180.0;
  const double cos_t = std::cos(theta), sin_t = std::sin(theta);

  // Positions and scales below use the full picture size and this region's offset, so a tile puts
  // the line where the whole picture would.
  const Region frame = picture_frame(context, image.width, image.height);
  const double W = static_cast<double>(frame.full_width), H = static_cast<double>(frame.full_height);
  const std::size_t iw = image.width;

  std::vector<double> grid;
  if (clear > 0.0) grid = cached_statistic_checked(context.tile_cache, is_haze_grid, [&] { return haze_grid(image); });
  const std::size_t gx = grid.empty() ? 0 : static_cast<std::size_t>(grid[0]);
  const std::size_t gy = grid.empty() ? 0 : static_cast<std::size_t>(grid[1]);

  Floats detail;  // L − blur(L), when clarity is on
  if (clarity != 0.0) {
    const Plane L = luma(image);
    check(L.width == image.width && L.height == image.height, "apply_water_reflection: luma plane size");
    auto B = blur_plane(context, L.data, L.width, L.height, std::max(0.012 * std::max(W, H), 2.0));
    if (!B) return std::unexpected(Cancelled{});
    detail = std::move(*B);
    for (std::size_t i = 0; i < detail.size(); ++i) detail[i] = L.data[i] - detail[i];
  }

  const GammaTables& tables = gamma_tables();
  const double aspect = W / H;
  for_each_row(image, [&](std::size_t y, std::span<float> row) {
    const double Y = static_cast<double>(frame.y + y);
    for (std::size_t x = 0; x < iw; ++x) {
      float* p = row.data() + x * 4;
      const double X = static_cast<double>(frame.x + x);
      // Distance below the line in picture heights; the aspect factor turns the horizontal offset
      // into the same unit. The line turns about the middle column at height pos. Without
      // rotation, Y = 750, H = 1000 and pos = 0.5 give 0.25.
      const double d = cos_t * (Y / H - pos) - sin_t * (X / W - 0.5) * aspect;
      if (!(d > 0.0)) {
        for (int c = 0; c < 4; ++c) p[c] = static_cast<float>(clamp01(p[c]));
        continue;
      }
      const double t = clamp01(d / feather);
      // Smooth step with no kink at either end of the edge: t = 0.25 gives 0.156, t = 0.5 gives
      // 0.5.
      const double wgt = t * t * (3.0 - 2.0 * t);
      double g = 0.0;
      if (!grid.empty()) {
        // Cell values belong to cell centres, hence the half-cell shift; the clamp holds the outer
        // half cells flat.
        const double fx = std::clamp(static_cast<double>(gx) * (X + 0.5) / W - 0.5, 0.0, static_cast<double>(gx - 1));
        const double fy = std::clamp(static_cast<double>(gy) * (Y + 0.5) / H - 0.5, 0.0, static_cast<double>(gy - 1));
        g = clear * sample_grid(grid, gx, gy, fx, fy);
      }
      double e[3], P[3];
      for (int c = 0; c < 3; ++c) {
        P[c] = static_cast<double>(p[c]);
        // Subtracts the veil and stretches the rest so that 1 stays 1 before the gain: 0.6 with g
        // = 0.2 becomes 0.5. The 0.2 floor limits the stretch to five times.
        const double u = clamp01(std::max(P[c] - g, 0.0) / std::max(1.0 - g, 0.2) * gain);
        e[c] = to_gamma(tables, u);
      }
      if (!detail.empty()) {
        const double l = lq::luma(e[0], e[1], e[2]);
        const double tilt = 2.0 * std::clamp(l, 0.0, 1.0) - 1.0;
        // Clarity is strongest at mid-grey and fades to nothing at black and white: l = 0.5 gives
        // the full weight, l = 0.1 only 0.36.
        const double mm = std::isfinite(l) ? tilt * tilt : 1.0;
        const double lp = l + 0.8 * clarity * static_cast<double>(detail[y * iw + x]) * (1.0 - mm);
        // Near black the ratio lp / l would blow up, so the change is added instead; elsewhere
        // scaling keeps the proportions of the channels.
        if (l <= 0.02) {
          for (double& ec : e) ec += lp - l;
        } else {
          const double ratio = std::clamp(lp / l, 0.0, 4.0);
          for (double& ec : e) ec *= ratio;
        }
      }
      if (saturation != 0.0) {
        const double l = lq::luma(e[0], e[1], e[2]);
        for (double& ec : e) ec = l + (ec - l) * (1.0 + saturation);
      }
      for (int c = 0; c < 3; ++c) {
        const double v = to_linear(tables, clamp01(e[c]));
        p[c] = static_cast<float>(clamp01(P[c] + (v - P[c]) * wgt));
      }
      p[3] = static_cast<float>(clamp01(p[3]));
    }
  });
  return image;
}

}  // namespace lq::core
