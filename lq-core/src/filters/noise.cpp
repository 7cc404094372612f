// Noise reduction: the noise level is measured from the luma, the luma is smoothed by a guided
// filter whose strength follows it, and the two colour differences are smoothed by guided
// filters steered by the cleaned luma, so edges stay sharp in both.
#include "lq/core/filters/noise.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "../filter_branches.h"
#include "lq/core/blur.h"
#include "lq/core/filters/guided.h"

namespace lq::core {
namespace {

// Cleans luma and colour separately and joins them again in one last pass. noise_reduction_branch
// extracts the gamma luma x, and noise_level compares it with a slightly blurred copy to get
// sigma, which sets how strongly the guided filter turns x into p. The colour differences are then
// filtered with p as the guide, so p has to be finished first. The image is written only by
// noise_reduction_rows, after all planes are ready, and a cancelled step returns before that.
constexpr std::size_t kBins = 512;
constexpr std::size_t kSampleStep = 3;
constexpr std::size_t kSamplesPerTask = std::size_t{1} << 18;
constexpr double kColourEps = 0.0004;

using Histogram = std::array<std::uint64_t, kBins>;

// A channel's gamma value as the filter keeps it: single precision.
double gamma_value(const GammaTables& t, float v) { return static_cast<float>(to_gamma(t, v)); }

Floats gamma_luma(const RgbaImage& image) {
  const GammaTables& t = gamma_tables();
  Floats x(image.pixel_count());
  const float* px = image.pixels.data();
  par::for_chunks(x.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const float* p = px + i * 4;
      x[i] = static_cast<float>(luma(gamma_value(t, p[0]), gamma_value(t, p[1]), gamma_value(t, p[2])));
    }
  });
  return x;
}

// B' - x and R' - x.
std::pair<Floats, Floats> colour_differences(const RgbaImage& image, const Floats& x) {
  const GammaTables& t = gamma_tables();
  Floats cb(x.size()), cr(x.size());
  const float* px = image.pixels.data();
  par::for_chunks(x.size(), 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const double xi = x[i];
      cb[i] = static_cast<float>(gamma_value(t, px[i * 4 + 2]) - xi);
      cr[i] = static_cast<float>(gamma_value(t, px[i * 4]) - xi);
    }
  });
  return {std::move(cb), std::move(cr)};
}

// Only borrows its planes: the Floats behind the references and pointers must outlive the row
// pass.
struct NoisePlanes {
  const Floats& x;
  const Floats& p;
  const Floats* n;  // smoothed B' - x, or none
  const Floats* t;  // smoothed R' - x, or none
};

void noise_reduction_rows(RgbaImage& image, const NoisePlanes& planes, double col, double mix) {
  const std::size_t width = image.width;
  // The cap keeps the blend from overshooting the smoothed colour difference.
  const double k = std::min(1.0, col);
  for_each_row(image, [&](std::size_t row, std::span<float> px) {
    const std::size_t i0 = row * width;
    gamma_row(px, [&](std::size_t c, double r, double, double b) -> Rgb {
      const std::size_t i = i0 + c;
      const double x = planes.x[i], p = planes.p[i];
      double db = b - x, dr = r - x;
      if (planes.n && planes.t) {
        db = db + (static_cast<double>((*planes.n)[i]) - db) * k;
        dr = dr + (static_cast<double>((*planes.t)[i]) - dr) * k;
      }
      // A mix of 1 restores the original luma and 0 takes the smoothed one.
      const double o = p + (x - p) * mix;
      const double red = o + dr, blue = o + db;
      // Green is solved from the luma equation so that the result has luma o exactly. With o =
      // 0.5, red 0.6 and blue 0.4 it comes to about 0.480.
      const double green = (o - 0.2126 * red - 0.0722 * blue) / 0.7152;
      return {red, green, blue};
    });
  });
}

}  // namespace

double noise_level(std::span<const float> luma, std::span<const float> blurred) {
  check(luma.size() == blurred.size(), "Plane dimensions do not match buffer length.");
  // Rounded up so that the tail counts: 10 pixels give 4 samples, at 0, 3, 6 and 9.
  const std::size_t samples = (luma.size() + kSampleStep - 1) / kSampleStep;
  // The counts are integers, so the merged histogram does not depend on how the samples were split
  // into tasks.
  const Histogram h = par::reduce(
      samples, kSamplesPerTask, Histogram{},
      [&](std::size_t b, std::size_t e) {
        Histogram part{};
        for (std::size_t s = b; s < e; ++s) {
          const std::size_t i = s * kSampleStep;
          const double d = std::fabs(static_cast<double>(luma[i]) - static_cast<double>(blurred[i]));
          // The bins cover differences from 0 to 0.1, and larger ones go into the last bin. The
          // literal 512.0 here and in the sigma formula must change together with kBins.
          ++part[to_index(std::floor(d / 0.1 * 512.0), kBins - 1)];
        }
        return part;
      },
      [](Histogram a, const Histogram& b) {
        for (std::size_t i = 0; i < kBins; ++i) a[i] += b[i];
        return a;
      });
  std::uint64_t running = 0;
  std::size_t median = kBins - 1;
  for (std::size_t i = 0; i < kBins; ++i) {
    running += h[i];
    // Stops at the first bin where at least half the samples are covered. An empty plane stops at
    // bin 0, and the clamp below then returns 0.002.
    if (2 * running >= samples) {
      median = i;
      break;
    }
  }
  // The 0.5 takes the middle of the median bin, and 1.4826 converts a median absolute deviation
  // into a standard deviation for normal noise. Bin 50 gives about 0.0234.
  const double sigma = 1.4826 * 1.6 * (static_cast<double>(median) + 0.5) / 512.0 * 0.1;
  return std::clamp(sigma, 0.002, 0.08);
}

FilterResult noise_reduction_branch(std::string_view, RgbaImage image, const ParamMap& params,
                                    const RenderContext& context, const FilterFrame& frame) {
  const double lum = percent_param(params, "luminance");
  const double col = percent_param(params, "color");
  const double det = percent_param(params, "detail");
  const double scale = std::max(0.35, frame.L / 3000.0);
  const std::size_t w = image.width, h = image.height;

  const Floats x = gamma_luma(image);
  double sigma = 0.0;
  {
    // The inner scope frees the blurred plane before the guided filters allocate theirs.
    auto y = blur_plane(context, x, w, h, 1.0);
    if (!y) return std::unexpected(Cancelled{});
    sigma = noise_level(x, *y);
  }

  Floats p;
  if (lum > 0.0) {
    // The squared threshold follows the measured noise: sigma 0.02 at full luminance gives 0.08
    // squared, or 0.0064.
    const double eps = (sigma * (0.8 + 3.2 * lum)) * (sigma * (0.8 + 3.2 * lum));
    auto smoothed = guided_filter(x, x, w, h, std::max(0.8, (1.2 + 4.0 * lum) * scale), eps, context);
    if (!smoothed) return std::unexpected(Cancelled{});
    p = std::move(*smoothed);
  } else {
    // The colour filters and the row pass need a p even when luma smoothing is off.
    p = copy_floats(x);
  }

  Floats n, t;
  const bool colour = col > 0.0;
  if (colour) {
    const double rc = std::max(1.0, (2.0 + 8.0 * col) * scale);
    auto [cb, cr] = colour_differences(image, x);
    auto sb = guided_filter(p, cb, w, h, rc, kColourEps, context);
    if (!sb) return std::unexpected(Cancelled{});
    // Releases the first difference plane before the second filter runs, which lowers peak memory.
    cb = Floats{};
    auto sr = guided_filter(p, cr, w, h, rc, kColourEps, context);
    if (!sr) return std::unexpected(Cancelled{});
    n = std::move(*sb);
    t = std::move(*sr);
  }

  // Detail returns up to 40% of the original luma: lum 1 with det 1 gives 0.4, while lum 0 gives 1
  // whatever the detail.
  const double mix = 1.0 - lum + 0.4 * lum * det;
  noise_reduction_rows(image, NoisePlanes{x, p, colour ? &n : nullptr, colour ? &t : nullptr}, col, mix);
  return image;
}

}  // namespace lq::core
