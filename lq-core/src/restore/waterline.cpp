// Water line detection: the row of a reduced tone picture below which the fine detail best
// repeats, flipped, the detail above it.
#include <algorithm>
#include <array>
#include <cmath>

#include "lq/core/gamma.h"
#include "lq/core/par.h"
#include "lq/core/portrait/raster.h"
#include "lq/core/restore/water.h"
#include "restore_internal.h"

namespace lq::core {

std::vector<double> gaussian_taps(double sigma) { return restore_detail::gaussian_weights(sigma); }

Floats blur_xy(std::span<const float> plane, std::size_t width, std::size_t height, double sigma_x, double sigma_y) {
  check(plane.size() == checked_mul(width, height), "Plane dimensions do not match buffer length.");
  Floats out(plane.size());
  restore_detail::separable_filter(plane, width, height, gaussian_taps(sigma_x), gaussian_taps(sigma_y), out);
  return out;
}

// Scores every candidate row by how well the detail below it matches the detail above it in mirror
// order, and returns the best row as a fraction of the height with its score. Nothing is returned
// for a tiny picture or a best score under 0.1.
std::optional<Waterline> detect_waterline(const RgbaImage& image) {
  const std::size_t w = image.width, h = image.height;
  if (w < 8 || h < 16) return std::nullopt;
  const GammaTables& tables = gamma_tables();
  Floats tone(w * h);
  par::for_chunks(w * h, 65536, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = image.pixels.data() + i * 4;
      const double l = std::min(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2], 1.0);
      tone[i] = static_cast<float>(to_gamma(tables, l));  // 0 for l <= 0 and NaN
    }
  });
  // The search runs on at most 400 columns: 4000 x 3000 becomes 400 x 300.
  const std::size_t Wp = std::min<std::size_t>(w, 400);
  const std::size_t Hp = std::max<std::size_t>(to_size(std::round(static_cast<double>(h) * static_cast<double>(Wp) /
                                                                  static_cast<double>(w))),
                                               16);
  const std::vector<float> V = resize_plane(tone, w, h, Wp, Hp);
  const Floats V6 = blur_xy(V, Wp, Hp, 6.0, 6.0);
  Floats D(V.size());
  // Subtracting a wide blur removes slow brightness changes, which would otherwise correlate
  // without any mirrored detail.
  for (std::size_t i = 0; i < D.size(); ++i) D[i] = V[i] - V6[i];
  const Floats Dp = blur_xy(D, Wp, Hp, 0.5, 1.0);

  std::vector<double> mean_v(Hp), mean_d(Hp);
  for (std::size_t j = 0; j < Hp; ++j) {
    double sv = 0.0, sd = 0.0;
    for (std::size_t x = 0; x < Wp; ++x) sv += V[j * Wp + x], sd += Dp[j * Wp + x];
    mean_v[j] = sv / static_cast<double>(Wp);
    mean_d[j] = sd / static_cast<double>(Wp);
  }
  const double hd = static_cast<double>(Hp);
  // With 300 rows, windows span 18 to 90 rows and the line is sought from row 45 to row 270.
  const std::size_t g_max = to_size(std::trunc(0.3 * hd));
  const std::size_t g_min = std::max<std::size_t>(to_size(std::trunc(0.06 * hd)), 6);
  const std::size_t k0 = to_size(std::ceil(0.15 * hd));
  const std::size_t k1 = std::min(to_size(std::trunc(0.9 * hd)), Hp - 2);
  std::vector<std::size_t> band_of(Wp);
  // Eight vertical bands are scored apart, so one strong object cannot carry the whole row. The
  // minimum width of 8 gives each band a column.
  for (std::size_t x = 0; x < Wp; ++x) band_of[x] = 8 * x / Wp;

  double best = 0.0;
  std::size_t best_row = 0;
  for (std::size_t k = k0; k <= k1; ++k) {
    // The window must fit on both sides, so k - t and k + t stay inside the picture.
    const std::size_t G = std::min({g_max, k, Hp - 1 - k});
    if (G < g_min) continue;
    std::array<double, 8> sab{}, sbb{}, saa{};
    for (std::size_t t = 1; t <= G; ++t) {
      const float* below = Dp.data() + (k + t) * Wp;
      const float* above = Dp.data() + (k - t) * Wp;
      const double mb = mean_d[k + t], ma = mean_d[k - t];
      for (std::size_t x = 0; x < Wp; ++x) {
        const double a = static_cast<double>(below[x]) - mb;
        const double b = static_cast<double>(above[x]) - ma;
        const std::size_t i = band_of[x];
        sab[i] += a * b, sbb[i] += b * b, saa[i] += a * a;
      }
    }
    double C = 0.0, total_aa = 0.0, total_bb = 0.0;
    for (std::size_t i = 0; i < 8; ++i) {
      // Normalised correlation per band; an inverted match counts as none, and the small term
      // avoids division by zero in a flat band.
      C += std::max(sab[i] / (std::sqrt(saa[i] * sbb[i]) + 1e-12), 0.0);
      total_aa += saa[i], total_bb += sbb[i];
    }
    C /= 8.0;
    // Penalises detail that is stronger below than above: equal energy gives 1, twice the energy
    // 0.5, three times 0.
    const double E = std::clamp(1.5 - 0.5 * total_aa / std::max(total_bb, 1e-12), 0.0, 1.0);
    // Short windows match by chance more easily, so below 15% of the height the score shrinks: 29
    // of 300 rows gives 0.64.
    const double Z = std::min(static_cast<double>(G) / (0.15 * hd), 1.0);
    double U = Z * C * E;
    double above = 0.0, below = 0.0;
    for (std::size_t j = k - G; j < k; ++j) above += mean_v[j];
    for (std::size_t j = k + 1; j <= k + G; ++j) below += mean_v[j];
    above /= static_cast<double>(G), below /= static_cast<double>(G);
    // A brighter lower side lowers the score: 0.5 under 0.4 leaves a quarter of it.
    if (below > above) U *= std::max(1.0 - 3.0 * (below - above) / std::max(above, 0.05), 0.0);
    // On a tie the upper row stays.
    if (U > best) best = U, best_row = k;
  }
  if (!(best >= 0.1)) return std::nullopt;
  return Waterline{static_cast<double>(best_row) / hd, best};
}

}  // namespace lq::core
