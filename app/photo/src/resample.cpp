// Lanczos resampling (radius 3) of interleaved integer samples: a vertical pass into floats,
// then a horizontal pass rounded and clamped to the sample range. The filter widens with the
// reduction factor when shrinking, so every source pixel contributes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "lq/app/photo.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::app {
namespace {

// The limit at zero is returned directly, since 0 / 0 would give NaN and spoil the whole sum of
// weights.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double a = x * std::numbers::pi;
  return std::sin(a) / a;
}
// The second sinc is the window: it fades the first to zero at a distance of 3, so cutting the
// filter off there leaves no step.
double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The taps of every output position along one axis: the first source index and the normalised
// weights.
struct Taps {
  // Output position o sums weights[offset[o] + k] times source first[o] + k, for k below count[o].
  // The weights of all positions lie end to end in one vector, because the counts vary near the
  // edges.
  std::vector<std::size_t> first;
  std::vector<std::size_t> count;
  std::vector<std::size_t> offset;
  std::vector<float> weights;
};

// Both sizes must be at least 1: `to` divides, and an empty source would leave the clamps below
// without a valid range. The public functions return before this for zero sizes.
Taps make_taps(std::size_t from, std::size_t to) {
  Taps t;
  const double ratio = static_cast<double>(from) / static_cast<double>(to);
  // When enlarging, the scale stays 1 and the filter reaches 3 source pixels each way. Shrinking
  // 6000 to 1500 gives a ratio of 4, so it reaches 12.
  const double scale = std::max(1.0, ratio);
  const double support = 3.0 * scale;
  t.first.resize(to);
  t.count.resize(to);
  t.offset.resize(to);
  for (std::size_t o = 0; o < to; ++o) {
    // Pixel centres lie at half positions. Going from 4 to 2, output 0 has its centre at 1.0, so
    // sources 0 and 1 lie 0.5 to either side and get equal weights.
    const double centre = (static_cast<double>(o) + 0.5) * ratio;
    const auto last = static_cast<std::ptrdiff_t>(from) - 1;
    const std::ptrdiff_t left = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::floor(centre - support)), 0,
                                                           last);
    // The end is exclusive and at least left + 1, so each position keeps one tap or more, all
    // inside the source.
    const std::ptrdiff_t right = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::ceil(centre + support)),
                                                            left + 1, static_cast<std::ptrdiff_t>(from));
    t.first[o] = static_cast<std::size_t>(left);
    t.count[o] = static_cast<std::size_t>(right - left);
    t.offset[o] = t.weights.size();
    double sum = 0.0;
    const std::size_t at = t.weights.size();
    for (std::ptrdiff_t i = left; i < right; ++i) {
      const double w = lanczos3((static_cast<double>(i) - (centre - 0.5)) / scale);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value even where
    // the edge cuts the window short.
    if (sum != 0.0)
      for (std::size_t k = at; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
  }
  return t;
}

template <class T>
std::vector<T> resize_samples(const T* src, std::size_t w, std::size_t h, std::size_t channels, std::size_t nw,
                              std::size_t nh) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
  // Vertical pass: w x nh floats.
  const Taps vt = make_taps(h, nh);
  // The intermediate floats are not clamped: overshoot from the filter's negative lobes must
  // survive until the second pass.
  std::vector<float> mid(lq::checked_mul(w, nh, channels));
  const std::size_t row = w * channels;
  lq::par::for_rows(nh, [&](std::size_t y) {
    float* out = mid.data() + y * row;
    // Each output row has its own accumulator and writes only its own part of `mid`, so rows can
    // run in any order.
    std::vector<double> acc(row, 0.0);
    for (std::size_t k = 0; k < vt.count[y]; ++k) {
      const double wt = vt.weights[vt.offset[y] + k];
      const T* in = src + (vt.first[y] + k) * row;
      for (std::size_t i = 0; i < row; ++i) acc[i] += wt * in[i];
    }
    for (std::size_t i = 0; i < row; ++i) out[i] = static_cast<float>(acc[i]);
  });
  // Horizontal pass: nw x nh samples.
  const Taps ht = make_taps(w, nw);
  std::vector<T> out(lq::checked_mul(nw, nh, channels));
  lq::par::for_rows(nh, [&](std::size_t y) {
    const float* in = mid.data() + y * row;
    T* o = out.data() + y * nw * channels;
    for (std::size_t x = 0; x < nw; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        double acc = 0.0;
        for (std::size_t k = 0; k < ht.count[x]; ++k)
          acc += static_cast<double>(ht.weights[ht.offset[x] + k]) * in[(ht.first[x] + k) * channels + c];
        // The clamp comes before the cast because negative weights can push the sum below 0 or
        // above the maximum, and converting an out-of-range double to an integer is undefined.
        o[x * channels + c] = static_cast<T>(std::clamp(lq::round_half_away(acc), 0.0, kMax));
      }
    }
  });
  return out;
}

}  // namespace

std::expected<std::vector<std::uint16_t>, std::string> resize_rgb16(std::span<const std::uint16_t> pixels,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t new_width, std::uint32_t new_height) {
  // Dividing the size avoids multiplying the pixel count by 3: a product of two 32-bit sides fits
  // in 64 bits, three times it may not.
  if (pixels.size() / 3 < std::uint64_t{width} * height) return std::unexpected(std::string("resize: bad buffer"));
  if (width == new_width && height == new_height)
    return std::vector<std::uint16_t>(pixels.begin(), pixels.begin() + std::ptrdiff_t(std::size_t{width} * height * 3));
  // An empty source gives a black picture of the new size, not an error.
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0)
    return std::vector<std::uint16_t>(lq::checked_mul(new_width, new_height, 3), 0);
  return resize_samples(pixels.data(), width, height, 3, new_width, new_height);
}

std::expected<Rgba8Image, std::string> resize_rgba8(const Rgba8Image& image, std::uint32_t new_width,
                                                    std::uint32_t new_height) {
  if (image.pixels.size() < std::uint64_t{image.width} * image.height * 4)
    return std::unexpected(std::string("resize: bad buffer"));
  Rgba8Image out{new_width, new_height, {}};
  if (image.width == new_width && image.height == new_height) {
    out.pixels = image.pixels;
    return out;
  }
  if (image.width == 0 || image.height == 0 || new_width == 0 || new_height == 0) {
    // All zeros means fully transparent here, as alpha is zero too.
    out.pixels.assign(lq::checked_mul(new_width, new_height, 4), 0);
    return out;
  }
  out.pixels = resize_samples(image.pixels.data(), image.width, image.height, 4, new_width, new_height);
  return out;
}

}  // namespace lq::app
