/*
 * Reduces pixels to flat lists of numbers: a weighted mean colour, mid-tone sums with or without a
 * luma histogram, and a smooth background surface per channel. The background path averages the
 * picture down to a proxy, takes the darker quarter of each grid cell and fits quadratic surfaces,
 * leaving out cells far below the fit. The other paths look at a sparse sample of pixels through a
 * table-based gamma step. Parallel tasks write to separate rows or to their own partial sums,
 * which are merged afterwards. The lists carry no labels, so their order is all a reader has to go
 * by.
 */
#include "lq/core/stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {

namespace {

// The kernels' gamma step: interpolation in (i/8192)^(1/1.1) at 8192 * sqrt(v).
const std::array<double, 8193>& gamma_encode_table() {
  // Since v^(1/2.2) equals sqrt(v)^(1/1.1), indexing by the square root gives the same curve with
  // entries packed closer in the shadows, where it is steepest.
  static const std::array<double, 8193> table = [] {
    std::array<double, 8193> t{};
    for (int i = 0; i < 8192; ++i) t[i] = std::pow(static_cast<double>(i) / 8192.0, 1.0 / 1.1);
    t[8192] = 1.0;
    return t;
  }();
  return table;
}

// Zero, negative and NaN input gives 0, and values above 1 are computed directly because the table
// ends there. For v = 0.25, s is 4096 and the entry for 0.5 gives about 0.533.
double gamma_of(double v) {
  if (!(v > 0.0)) return 0.0;
  if (v > 1.0) return std::pow(v, 1.0 / 2.2);
  const auto& t = gamma_encode_table();
  const double s = 8192.0 * std::sqrt(v);
  // The cap at 8191 keeps t[i + 1] inside the table: v = 1 gives s = 8192, i = 8191 and a fraction
  // of 1, which lands on the last entry.
  const std::size_t i = to_index(std::trunc(s), 8191);
  return t[i] + (t[i + 1] - t[i]) * (s - static_cast<double>(i));
}

// A plain less-than breaks the ordering rules of the sort functions once a NaN appears; this order
// gives NaN a place too.
bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }

// ---- weighted quadratic surface fit -------------------------------------------------------

struct FitRecord {
  // One sample of the fit: position, value and weight. A weight of 0 takes it out of the fit.
  double u, v, z, w;
};

using Surface = std::array<double, 6>;

// The order of the terms must match phi in fit_quadratic, which produces these coefficients.
double surface_at(const Surface& c, double u, double v) {
  return c[0] + c[1] * u + c[2] * v + c[3] * (u * u) + c[4] * (u * v) + c[5] * (v * v);
}

// Builds the weighted normal equations for six coefficients and solves them by Gauss-Jordan
// elimination with row pivoting. If they cannot be solved, the result is a flat surface at the
// weighted mean, or at 0 when no record has weight.
Surface fit_quadratic(const std::vector<FitRecord>& records) {
  double a[6][6] = {};
  double b[6] = {};
  double wsum = 0.0;
  double wz = 0.0;
  for (const auto& r : records) {
    if (r.w <= 0.0) continue;
    const double phi[6] = {1.0, r.u, r.v, r.u * r.u, r.u * r.v, r.v * r.v};
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 6; ++k) a[j][k] += r.w * phi[j] * phi[k];
      b[j] += r.w * phi[j] * r.z;
    }
    wsum += r.w;
    wz += r.w * r.z;
  }
  a[0][0] += 0.000000001;
  // The ridge pulls slopes and curvature towards 0, which keeps the system solvable with few or
  // badly spread records. The constant term gets only a tiny addition, so the overall level is
  // hardly biased.
  const double ridge = 0.0001 * std::max(wsum, 1.0);
  for (int j = 1; j < 6; ++j) a[j][j] += ridge;

  for (int j = 0; j < 6; ++j) {
    int pivot = j;
    for (int t = j + 1; t < 6; ++t)
      if (std::fabs(a[t][j]) >= std::fabs(a[pivot][j])) pivot = t;
    if (pivot != j) {
      std::swap(a[pivot], a[j]);
      std::swap(b[pivot], b[j]);
    }
    // Written as a negated comparison so that a NaN pivot takes the flat fallback too.
    if (!(std::fabs(a[j][j]) >= 0.000000000001)) {
      return {wsum > 0.0 ? wz / wsum : 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    }
    // Clears the column above and below the pivot, which leaves a diagonal matrix, so one division
    // per row finishes the solution.
    for (int t = 0; t < 6; ++t) {
      if (t == j) continue;
      const double f = a[t][j] / a[j][j];
      for (int k = 0; k < 6; ++k) a[t][k] -= f * a[j][k];
      b[t] -= f * b[j];
    }
  }
  Surface c{};
  for (int j = 0; j < 6; ++j) c[j] = b[j] / a[j][j];
  return c;
}

// ---- the proxy and the cell grid of the background model ----------------------------------

struct Proxy {
  std::size_t width, height;
  std::vector<float> rgb;     // mean linear red, green, blue per proxy pixel
  std::vector<float> weight;  // mean weight per proxy pixel
};

// Start and end of part i of n over a length, never empty.
std::pair<std::size_t, std::size_t> span_of(std::size_t i, std::size_t n, std::size_t length) {
  const std::size_t start = i * length / n;
  const std::size_t end = std::max((i + 1) * length / n, start + 1);
  return {start, end};
}

// Box-averages colour and weight down to at most 384 columns: 6000 x 4000 becomes 384 x 256. The
// weights are read as one value per image pixel without a check, so the caller must have compared
// the sizes.
Proxy make_proxy(const RgbaImage& image, std::span<const float> weights) {
  const std::size_t W = image.width;
  const std::size_t H = image.height;
  const std::size_t pw = std::min<std::size_t>(W, 384);
  const std::size_t ph = std::max<std::size_t>(1, to_size(
                                                      round_half_away(static_cast<double>(H) * static_cast<double>(pw) /
                                                                      static_cast<double>(W))));
  Proxy p{pw, ph, std::vector<float>(checked_mul(pw, ph, 3)), std::vector<float>(pw * ph)};
  lq::par::for_rows(ph, [&](std::size_t y) {
    const auto [y0, y1] = span_of(y, ph, H);
    for (std::size_t x = 0; x < pw; ++x) {
      const auto [x0, x1] = span_of(x, pw, W);
      double r = 0.0, g = 0.0, b = 0.0, w = 0.0;
      std::size_t count = 0;
      for (std::size_t sy = y0; sy < y1 && sy < H; ++sy) {
        const float* row = image.row(sy);
        for (std::size_t sx = x0; sx < x1 && sx < W; ++sx) {
          r += row[sx * 4 + 0];
          g += row[sx * 4 + 1];
          b += row[sx * 4 + 2];
          w += weights[sy * W + sx];
          ++count;
        }
      }
      const double n = static_cast<double>(std::max<std::size_t>(count, 1));
      const std::size_t i = y * pw + x;
      p.rgb[i * 3 + 0] = static_cast<float>(r / n);
      p.rgb[i * 3 + 1] = static_cast<float>(g / n);
      p.rgb[i * 3 + 2] = static_cast<float>(b / n);
      p.weight[i] = static_cast<float>(w / n);
    }
  });
  return p;
}

// The centre of a grid cell as fractions of the proxy, the mean colour of its darker quarter and
// the mean weight of all its pixels.
struct Cell {
  double u, v, r, g, b, sky;
};

// Lower smoothness means a finer grid: 1 gives 6 columns, 0 gives 20. Rows follow the proxy's
// shape within 3 to 40, so 0.5 on a 384 x 256 proxy makes 13 x 9 cells.
std::vector<Cell> cell_records(const Proxy& p, double smoothness) {
  const std::size_t cols = std::max<std::size_t>(1, to_size(round_half_away(6.0 + 14.0 * (1.0 - smoothness))));
  const std::size_t rows =
      std::min<std::size_t>(40, std::max<std::size_t>(3, to_size(round_half_away(static_cast<double>(cols) *
                                                                                 static_cast<double>(p.height) /
                                                                                 static_cast<double>(p.width)))));
  std::vector<Cell> cells;
  cells.reserve(rows * cols);
  std::vector<std::size_t> members;
  for (std::size_t cy = 0; cy < rows; ++cy) {
    const auto [y0, y1] = span_of(cy, rows, p.height);
    for (std::size_t cx = 0; cx < cols; ++cx) {
      const auto [x0, x1] = span_of(cx, cols, p.width);
      members.clear();
      for (std::size_t y = y0; y < y1 && y < p.height; ++y)
        for (std::size_t x = x0; x < x1 && x < p.width; ++x) members.push_back(y * p.width + x);
      const auto luma_of = [&](std::size_t i) { return luma(p.rgb[i * 3 + 0], p.rgb[i * 3 + 1], p.rgb[i * 3 + 2]); };
      // The stable sort keeps pixels of equal luma in picture order, so which of them fall into
      // the darker quarter is well defined.
      std::stable_sort(members.begin(), members.end(),
                       [&](std::size_t a, std::size_t b) { return total_less(luma_of(a), luma_of(b)); });
      const std::size_t n = members.size();
      // A cell with fewer than four pixels still uses its darkest one.
      const std::size_t k = std::max<std::size_t>(1, n / 4);
      const double kd = static_cast<double>(k);
      Cell c{};
      for (std::size_t i = 0; i < k && i < n; ++i) {
        const std::size_t m = members[i];
        c.r += p.rgb[m * 3 + 0] / kd;
        c.g += p.rgb[m * 3 + 1] / kd;
        c.b += p.rgb[m * 3 + 2] / kd;
      }
      double sky = 0.0;
      for (std::size_t m : members) sky += p.weight[m];
      c.sky = n > 0 ? sky / static_cast<double>(n) : 0.0;
      c.u = static_cast<double>(x0 + x1) / (2.0 * static_cast<double>(p.width));
      c.v = static_cast<double>(y0 + y1) / (2.0 * static_cast<double>(p.height));
      cells.push_back(c);
    }
  }
  return cells;
}

// ---- mid-tone sums and histogram ----------------------------------------------------------

struct MidtoneSums {
  double r = 0.0, g = 0.0, b = 0.0, n = 0.0;
};

// The partial result of one task; the default values are the neutral start for merging.
struct HistogramPart {
  MidtoneSums sums;
  std::array<std::uint32_t, 256> bins{};
};

// Samples pixel 0 of every chunk of 16 values; the chunks [begin, end) are visited.
template <class Visit>
void visit_samples(std::span<const float> pixels, std::size_t begin, std::size_t end, Visit&& visit) {
  for (std::size_t c = begin; c < end; ++c) {
    const std::size_t at = c * 16;
    // The chunk count is rounded up, so the last chunk may be too short to hold a whole pixel.
    if (at + 4 > pixels.size()) break;
    const double r = gamma_of(pixels[at + 0]);
    const double g = gamma_of(pixels[at + 1]);
    const double b = gamma_of(pixels[at + 2]);
    visit(r, g, b, luma(r, g, b));
  }
}

void add_midtone(MidtoneSums& s, double r, double g, double b, double y) {
  // Near-black and near-white samples stay out of the sums, and a NaN luma fails both tests.
  if (y >= 0.08 && y <= 0.95) {
    s.r += r;
    s.g += g;
    s.b += b;
    s.n += 1.0;
  }
}

MidtoneSums merge(MidtoneSums a, const MidtoneSums& b) {
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
  a.n += b.n;
  return a;
}

// One task covers 65536 values, which is 16384 pixels of four channels, of which a quarter are
// sampled.
constexpr std::size_t kChunksPerTask = 4096;

std::size_t chunk_count(std::span<const float> pixels) { return (pixels.size() + 15) / 16; }

}  // namespace

// Looks at every seventh pixel. A total weight of 1 or less is too little to average, so a fixed
// colour is returned instead.
std::vector<double> weighted_mean_colour(std::span<const float> pixels, std::span<const float> weights) {
  double sr = 0.0, sg = 0.0, sb = 0.0, sw = 0.0;
  for (std::size_t i = 0; (i + 1) * 4 <= pixels.size(); i += 7) {
    check(i < weights.size(), "Weight plane does not cover the sampled pixels.");
    const double w = weights[i];
    sr += w * gamma_of(pixels[i * 4 + 0]);
    sg += w * gamma_of(pixels[i * 4 + 1]);
    sb += w * gamma_of(pixels[i * 4 + 2]);
    sw += w;
  }
  if (sw > 1.0) return {sr / sw, sg / sw, sb / sw};
  return {0.75, 0.8, 0.86};
}

// Fits luma first to decide which cells belong to the background, then fits each channel with
// those cells. The list holds three times six coefficients, then the lowest red, green, blue and
// luma of the surfaces.
std::vector<double> robust_channel_stats(const RgbaImage& image, std::span<const float> weights, double smoothness) {
  check(weights.size() == image.pixel_count(), "Weight plane does not match the image.");
  const Proxy proxy = make_proxy(image, weights);
  const std::vector<Cell> cells = cell_records(proxy, smoothness);

  std::vector<FitRecord> records(cells.size());
  // The 0.05 base keeps cells without any weight in the fit, so there is some support across the
  // whole picture.
  for (std::size_t i = 0; i < cells.size(); ++i)
    records[i] = {cells[i].u, cells[i].v, luma(cells[i].r, cells[i].g, cells[i].b), 0.05 + 0.95 * cells[i].sky};

  std::vector<double> residuals;
  // Each pass refits without the cells dropped before; a dropped cell never comes back.
  for (int pass = 0; pass < 4; ++pass) {
    const Surface s = fit_quadratic(records);
    residuals.clear();
    for (const auto& r : records)
      if (r.w > 0.0) residuals.push_back(std::fabs(r.z - surface_at(s, r.u, r.v)));
    if (residuals.empty()) break;
    std::sort(residuals.begin(), residuals.end(), total_less);
    const double m = residuals[residuals.size() / 2];
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
    // noise. A median of 0.01 sets the limit at about -0.037. Only cells below the surface are
    // dropped; brighter ones stay.
    const double limit = -2.5 * 1.4826 * std::max(m, 0.00001);
    for (auto& r : records)
      if (r.z - surface_at(s, r.u, r.v) < limit) r.w = 0.0;
  }

  std::vector<double> out;
  out.reserve(kRobustStatsLength);
  std::array<Surface, 3> surfaces;
  for (int ch = 0; ch < 3; ++ch) {
    // Only the value is replaced: the weights left by the luma passes stay, so the three channels
    // share the same cells.
    for (std::size_t i = 0; i < cells.size(); ++i)
      records[i].z = ch == 0 ? cells[i].r : (ch == 1 ? cells[i].g : cells[i].b);
    surfaces[ch] = fit_quadratic(records);
    out.insert(out.end(), surfaces[ch].begin(), surfaces[ch].end());
  }

  // The minimum is searched on 9 x 9 points over the unit square. Luma is evaluated at each point,
  // because the channels may reach their minimum in different places.
  std::array<double, 4> floors;
  floors.fill(std::numeric_limits<double>::max());
  for (int iy = 0; iy <= 8; ++iy) {
    for (int ix = 0; ix <= 8; ++ix) {
      const double u = ix / 8.0;
      const double v = iy / 8.0;
      const double r = surface_at(surfaces[0], u, v);
      const double g = surface_at(surfaces[1], u, v);
      const double b = surface_at(surfaces[2], u, v);
      const double values[4] = {r, g, b, luma(r, g, b)};
      for (int k = 0; k < 4; ++k)
        if (!std::isnan(values[k]) && values[k] < floors[k]) floors[k] = values[k];
    }
  }
  for (double f : floors) out.push_back(f > 0.0 ? f : 0.0);
  return out;
}

// Returns raw sums and the sample count, not means; the count is 0 when no sample is a mid-tone,
// so check it before dividing.
std::vector<double> sum_plane_parallel(std::span<const float> pixels) {
  const MidtoneSums s = lq::par::reduce(
      chunk_count(pixels), kChunksPerTask, MidtoneSums{},
      [&](std::size_t b, std::size_t e) {
        MidtoneSums part;
        visit_samples(pixels, b, e, [&](double r, double g, double bl, double y) { add_midtone(part, r, g, bl, y); });
        return part;
      },
      merge);
  return {s.r, s.g, s.b, s.n};
}

// Every visited sample is counted in a bin, while the mid-tone limits apply to the sums alone. The
// four sums come first, then the 256 bins.
std::vector<double> accumulate_histogram(std::span<const float> pixels) {
  const HistogramPart h = lq::par::reduce(
      chunk_count(pixels), kChunksPerTask, HistogramPart{},
      [&](std::size_t b, std::size_t e) {
        HistogramPart part;
        visit_samples(pixels, b, e, [&](double r, double g, double bl, double y) {
          add_midtone(part.sums, r, g, bl, y);
          // Rounds to the nearest bin, so a luma of 0.5 goes to bin 128; NaN is counted in bin 0.
          const double pos = std::floor(255.0 * y + 0.5);
          const std::size_t bin = std::isnan(pos) ? 0 : to_index(pos, 255);
          ++part.bins[bin];
        });
        return part;
      },
      [](HistogramPart a, const HistogramPart& b) {
        a.sums = merge(a.sums, b.sums);
        for (std::size_t i = 0; i < 256; ++i) a.bins[i] += b.bins[i];
        return a;
      });
  std::vector<double> out{h.sums.r, h.sums.g, h.sums.b, h.sums.n};
  out.reserve(kHistogramLength);
  for (std::uint32_t c : h.bins) out.push_back(static_cast<double>(c));
  return out;
}

}  // namespace lq::core
