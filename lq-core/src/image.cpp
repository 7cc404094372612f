/*
 * Creates, checks, copies, crops and shrinks float RGBA pictures, and turns 8-bit and 16-bit sRGB
 * samples into linear light. Samples are decoded through lookup tables; the shared ones are built
 * on first use and only read afterwards. Shrinking first works out the source taps of each axis,
 * then averages the output rows in parallel from those shared lists. The 16-bit readers fall back
 * on source_region when no reduction is needed. New pixel buffers end in the RgbaImage
 * constructor, which checks their length against the size.
 */
#include "lq/core/image.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <memory>
#include <mutex>

#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

constexpr const char* kPositive = "Image dimensions must be positive.";
constexpr const char* kRgbaLength = "Expected RGBA data of width*height*4 values.";
constexpr const char* kRgb16Length = "Expected RGB16 data of width*height*3 values.";
constexpr const char* kPlaneLength = "Plane dimensions do not match buffer length.";

void check_rect(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t W, std::size_t H) {
  // Written with subtractions because x + w could wrap around. Each position is tested first, so W
  // - x can't go below zero: with W = 100 and x = 90, a width of 20 fails against 10.
  check(x <= W && w <= W - x && y <= H && h <= H - y, "Rectangle lies outside the picture.");
}

// One axis of an area-average footprint: the source indices it touches and their coverage.
struct AxisTaps {
  std::vector<std::size_t> start;  // first tap of each output index
  std::vector<std::size_t> index;  // source index of each tap
  std::vector<double> weight;      // coverage of each tap
};

// For 3 source cells and 2 outputs the scale is 1.5: output 0 covers 0 to 1.5 with weights 1 and
// 0.5, and output 1 covers 1.5 to 3 with 0.5 and 1.
AxisTaps footprint_taps(std::size_t out, std::size_t in, double scale) {
  AxisTaps t;
  t.start.reserve(out + 1);
  for (std::size_t o = 0; o < out; ++o) {
    t.start.push_back(t.index.size());
    const double a0 = static_cast<double>(o) * scale;
    const double a1 = a0 + scale;
    // The test against in stops a rounded-up end from reaching past the last source cell.
    for (std::size_t c = to_size(std::floor(a0)); static_cast<double>(c) < a1 && c < in; ++c) {
      const double cd = static_cast<double>(c);
      t.index.push_back(c);
      t.weight.push_back(std::max(0.0, std::min(a1, cd + 1.0) - std::max(a0, cd)));
    }
  }
  // A closing entry lets average_footprint read start[x + 1] for the last output as well.
  t.start.push_back(t.index.size());
  return t;
}

struct Footprints {
  std::size_t out_w, out_h;
  AxisTaps cols, rows;
};

// The height follows from the width: 300 by 200 at width 100 gives 66.67, rounded to 67. W and w
// must not be zero.
Footprints area_footprints(std::size_t W, std::size_t H, std::size_t w) {
  const std::size_t h = std::max<std::size_t>(1,
                                              to_size(round_half_away(static_cast<double>(H) * static_cast<double>(w) /
                                                                      static_cast<double>(W))));
  const double sx = static_cast<double>(W) / static_cast<double>(w);
  // Taken from the rounded height, not copied from sx, so that the rows span the source from top
  // to bottom.
  const double sy = static_cast<double>(H) / static_cast<double>(h);
  return {w, h, footprint_taps(w, W, sx), footprint_taps(h, H, sy)};
}

// Area average of `N` channels per source pixel; `read(r, c, k)` gives channel k of pixel (c, r)
// as a double. Writes the averaged channels to out[0..N).
template <int N, class Read>
void average_footprint(const Footprints& f, std::size_t x, std::size_t y, Read&& read, float* out) {
  double sum[N] = {};
  double wsum = 0.0;
  for (std::size_t ry = f.rows.start[y]; ry < f.rows.start[y + 1]; ++ry) {
    const std::size_t r = f.rows.index[ry];
    const double wy = f.rows.weight[ry];
    for (std::size_t cx = f.cols.start[x]; cx < f.cols.start[x + 1]; ++cx) {
      const double wgt = f.cols.weight[cx] * wy;
      const std::size_t c = f.cols.index[cx];
      for (int k = 0; k < N; ++k) sum[k] += wgt * read(r, c, k);
      wsum += wgt;
    }
  }
  // Dividing by the summed coverage normalises the result. With no taps the floor turns 0 / 0 into
  // zeros.
  const double den = std::max(wsum, 1e-12);
  for (int k = 0; k < N; ++k) out[k] = static_cast<float>(sum[k] / den);
}

}  // namespace

RgbaImage::RgbaImage(std::size_t w, std::size_t h, Floats px) : pixels(std::move(px)), width(w), height(h) {
  check(w >= 1 && h >= 1, kPositive);
  std::size_t n = 0;
  // The member is measured, not px, which was moved from in the initialiser list. The overflow
  // tests stop a wrapped product from matching a short buffer.
  check(!__builtin_mul_overflow(w, h, &n) && !__builtin_mul_overflow(n, std::size_t{4}, &n) && pixels.size() == n,
        kRgbaLength);
}

Plane::Plane(std::size_t w, std::size_t h, Floats values) : data(std::move(values)), width(w), height(h) {
  std::size_t n = 0;
  // Unlike a picture, a plane may have a zero side, as long as its buffer is empty.
  check(!__builtin_mul_overflow(w, h, &n) && data.size() == n, kPlaneLength);
}

// Copies the vector and delegates, so the same size checks apply.
RgbaImage::RgbaImage(std::size_t w, std::size_t h, const std::vector<float>& px)
    : RgbaImage(w, h, Floats(px.begin(), px.end())) {}

Plane::Plane(std::size_t w, std::size_t h, const std::vector<float>& values)
    : Plane(w, h, Floats(values.begin(), values.end())) {}

Plane::Plane(std::size_t w, std::size_t h, float value) : data(checked_mul(w, h), value), width(w), height(h) {}

RgbaImage new_image(std::size_t width, std::size_t height) {
  check(width >= 1 && height >= 1, kPositive);
  // Alpha starts at 0 too, so a new picture is fully transparent black.
  return RgbaImage(width, height, Floats(checked_mul(width, height, 4), 0.0f));
}

Rgb16Image wrap_rgb16(std::size_t width, std::size_t height, Samples16 values) {
  std::size_t n = 0;
  // Only the length is checked here: a zero dimension passes with no samples, and source_region
  // rejects it later.
  check(!__builtin_mul_overflow(width, height, &n) && !__builtin_mul_overflow(n, std::size_t{3}, &n) &&
            values.size() == n,
        kRgb16Length);
  Rgb16Image img;
  img.pixels = std::move(values);
  img.width = width;
  img.height = height;
  return img;
}

// The single-precision curves: the constants rounded to floats, the powers in single precision.
constexpr float kEncodePowerSingle = static_cast<float>(1.0 / srgb::kExponent);
constexpr float kDecodePowerSingle = static_cast<float>(srgb::kExponent);

// The extra entry at 65536 gives the interpolation in linear_to_srgb_lookup a right-hand neighbour
// at the top. The array is built on the heap, as it takes about 256 KB, and the static local is
// initialised once even when threads race.
const std::array<float, 65537>& linear_to_srgb_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65537>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      float x = static_cast<float>(i) * (1.0f / 65536.0f);
      x = std::min(x, 1.0f);
      (*t)[i] = srgb::encode(x, [](float v) { return std::pow(v, kEncodePowerSingle); });
    }
    (*t)[65536] = 0.99999994f;
    return t;
  }();
  return *table;
}

// One entry for each 16-bit value, so a sample can index it without a range check. The divisor is
// 65535, so the largest sample decodes to 1.
const std::array<float, 65536>& srgb16_to_linear_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65536>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      const double v = clamp01(static_cast<double>(i) / 65535.0);
      (*t)[i] = static_cast<float>(srgb_decode(v));
    }
    return t;
  }();
  return *table;
}

// Same layout as srgb16_to_linear_table, but computed in floats, so entries may differ in their
// last bits. The readers below use the other table.
const std::array<float, 65536>& srgb16_to_linear_table_single() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65536>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      const float v = static_cast<float>(i) / 65535.0f;
      (*t)[i] = srgb::decode(v, [](float y) { return std::pow(y, kDecodePowerSingle); });
    }
    return t;
  }();
  return *table;
}

float linear_to_srgb_lookup(float x) {
  const auto& t = linear_to_srgb_table();
  // Infinity becomes 0 just like NaN; only finite values above 1 are clamped to 1.
  const float c = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
  const float p = c * 65536.0f;
  // At x = 1 the position is 65536, so the index is held at 65535 and f becomes 1, which lands on
  // the last entry.
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(p), 65535);
  const float f = p - static_cast<float>(i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

RgbaImage image_from_srgb8(std::span<const std::uint8_t> bytes, std::size_t width, std::size_t height,
                           std::size_t channels) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  check(width >= 1 && height >= 1, kPositive);
  const std::size_t n = checked_mul(width, height);
  // A longer buffer is accepted and its tail ignored.
  check(bytes.size() >= checked_mul(n, channels), "Not enough bytes for the image size.");
  float table[256];
  for (int b = 0; b < 256; ++b) table[b] = static_cast<float>(srgb_decode(static_cast<double>(b) / 255.0));
  Floats px(checked_mul(n, 4));
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const std::uint8_t* s = bytes.data() + i * channels;
      float* d = px.data() + i * 4;
      d[0] = table[s[0]];
      d[1] = table[s[1]];
      d[2] = table[s[2]];
      // Alpha is only scaled, not decoded as a colour: 128 becomes about 0.502. Three-channel
      // input is opaque.
      d[3] = channels == 4 ? static_cast<float>(s[3]) / 255.0f : 1.0f;
    }
  });
  return RgbaImage(width, height, std::move(px));
}

RgbaImage downscale_to_width(const RgbaImage& image, std::size_t width) {
  // Never enlarges: a width of 0 or one not below the current width returns a copy.
  if (width == 0 || width >= image.width) return image;
  const Footprints f = area_footprints(image.width, image.height, width);
  Floats px(checked_mul(f.out_w, f.out_h, 4));
  const std::size_t W = image.width;
  const float* src = image.pixels.data();
  // Alpha is averaged as a plain fourth channel with the same weights as the colours.
  auto read = [&](std::size_t r, std::size_t c, int k) { return static_cast<double>(src[(r * W + c) * 4 + k]); };
  par::for_rows(f.out_h, [&](std::size_t y) {
    for (std::size_t x = 0; x < f.out_w; ++x) average_footprint<4>(f, x, y, read, px.data() + (y * f.out_w + x) * 4);
  });
  return RgbaImage(f.out_w, f.out_h, std::move(px));
}

RgbaImage source_to_width(const Rgb16Image& source, std::size_t width) {
  if (width == 0 || width >= source.width) return source_region(source, {0, 0, source.width, source.height});
  const Footprints f = area_footprints(source.width, source.height, width);
  const auto& lut = srgb16_to_linear_table();
  Floats px(checked_mul(f.out_w, f.out_h, 4));
  const std::size_t W = source.width;
  const std::uint16_t* src = source.pixels.data();
  // Samples are decoded before averaging, so the mean is taken in linear light: equal parts of
  // black and white give 0.5 linear.
  auto read = [&](std::size_t r, std::size_t c, int k) { return static_cast<double>(lut[src[(r * W + c) * 3 + k]]); };
  par::for_rows(f.out_h, [&](std::size_t y) {
    for (std::size_t x = 0; x < f.out_w; ++x) {
      float* d = px.data() + (y * f.out_w + x) * 4;
      average_footprint<3>(f, x, y, read, d);
      // The three-channel average leaves the fourth float untouched, so alpha is set here.
      d[3] = 1.0f;
    }
  });
  return RgbaImage(f.out_w, f.out_h, std::move(px));
}

RgbaImage source_to_long_side(const Rgb16Image& source, std::size_t long_side) {
  const std::size_t M = std::max(source.width, source.height);
  if (long_side < M) {
    // A 4000 by 6000 source with a long side of 1000 gets the width 666.67, rounded to 667.
    const double w = round_half_away(static_cast<double>(long_side) * static_cast<double>(source.width) /
                                     static_cast<double>(M));
    // The minimum of 1 matters because source_to_width reads a width of 0 as full size.
    return source_to_width(source, std::max<std::size_t>(1, to_size(w)));
  }
  return source_region(source, {0, 0, source.width, source.height});
}

RgbaImage source_region(const Rgb16Image& source, const PixelRect& rect) {
  check(rect.width >= 1 && rect.height >= 1, kPositive);
  check_rect(rect.x, rect.y, rect.width, rect.height, source.width, source.height);
  const auto& lut = srgb16_to_linear_table();
  Floats px(checked_mul(rect.width, rect.height, 4));
  par::for_rows(rect.height, [&](std::size_t r) {
    // Starts at the rectangle's left edge in its own source row, three samples per pixel. Each
    // task writes a separate output row, so the rows need no locking.
    const std::uint16_t* s = source.pixels.data() + ((rect.y + r) * source.width + rect.x) * 3;
    float* d = px.data() + r * rect.width * 4;
    for (std::size_t c = 0; c < rect.width; ++c, s += 3, d += 4) {
      d[0] = lut[s[0]];
      d[1] = lut[s[1]];
      d[2] = lut[s[2]];
      d[3] = 1.0f;
    }
  });
  return RgbaImage(rect.width, rect.height, std::move(px));
}

Floats copy_values(std::span<const float> values) {
  Floats out(values.size());
  // The chunks don't overlap, so each task copies its own range into the presized buffer.
  par::for_chunks(values.size(), std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
    std::copy(values.begin() + static_cast<std::ptrdiff_t>(b), values.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(b));
  });
  return out;
}

RgbaImage copy_image(const RgbaImage& image) {
  // An empty picture is copied directly, since the checking constructor rejects zero dimensions.
  if (image.pixels.empty()) return image;
  return RgbaImage(image.width, image.height, copy_values(image.pixels));
}

RgbaImage crop_image(const RgbaImage& image, std::size_t x, std::size_t y, std::size_t width, std::size_t height) {
  check(width >= 1 && height >= 1, kPositive);
  // Must pass before the loop, which works with raw row pointers and has no bounds test of its
  // own.
  check_rect(x, y, width, height, image.width, image.height);
  Floats px(checked_mul(width, height, 4));
  for (std::size_t k = 0; k < height; ++k) {
    const float* s = image.row(y + k) + x * 4;
    std::copy(s, s + width * 4, px.data() + k * width * 4);
  }
  return RgbaImage(width, height, std::move(px));
}

}  // namespace lq::core
