// GCC 12 warns of the unset pass-through operand inside its own 512-bit intrinsics
// (_mm512_undefined_*), which those intrinsics never read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "lq/core/image.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <memory>
#include <mutex>

#include "lq/core/numeric.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"

namespace lq::core {
namespace {

constexpr const char* kPositive = "Image dimensions must be positive.";
constexpr const char* kRgbaLength = "Expected RGBA data of width*height*4 values.";
constexpr const char* kRgb16Length = "Expected RGB16 data of width*height*3 values.";
constexpr const char* kPlaneLength = "Plane dimensions do not match buffer length.";

void check_rect(std::size_t x, std::size_t y, std::size_t w, std::size_t h, std::size_t W, std::size_t H) {
  check(x <= W && w <= W - x && y <= H && h <= H - y, "Rectangle lies outside the picture.");
}

// One axis of an area-average footprint: the source indices it touches and their coverage.
struct AxisTaps {
  std::vector<std::size_t> start;   // first tap of each output index
  std::vector<std::size_t> index;   // source index of each tap
  std::vector<double> weight;       // coverage of each tap
};

AxisTaps footprint_taps(std::size_t out, std::size_t in, double scale) {
  AxisTaps t;
  t.start.reserve(out + 1);
  for (std::size_t o = 0; o < out; ++o) {
    t.start.push_back(t.index.size());
    const double a0 = static_cast<double>(o) * scale;
    const double a1 = a0 + scale;
    for (std::size_t c = to_size(std::floor(a0)); static_cast<double>(c) < a1 && c < in; ++c) {
      const double cd = static_cast<double>(c);
      t.index.push_back(c);
      t.weight.push_back(std::max(0.0, std::min(a1, cd + 1.0) - std::max(a0, cd)));
    }
  }
  t.start.push_back(t.index.size());
  return t;
}

struct Footprints {
  std::size_t out_w, out_h;
  AxisTaps cols, rows;
};

Footprints area_footprints(std::size_t W, std::size_t H, std::size_t w) {
  const std::size_t h = std::max<std::size_t>(1, to_size(round_half_away(static_cast<double>(H) * static_cast<double>(w) / static_cast<double>(W))));
  const double sx = static_cast<double>(W) / static_cast<double>(w);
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
  const double den = std::max(wsum, 1e-12);
  for (int k = 0; k < N; ++k) out[k] = static_cast<float>(sum[k] / den);
}

}  // namespace

RgbaImage::RgbaImage(std::size_t w, std::size_t h, Floats px) : pixels(std::move(px)), width(w), height(h) {
  check(w >= 1 && h >= 1, kPositive);
  std::size_t n = 0;
  check(!__builtin_mul_overflow(w, h, &n) && !__builtin_mul_overflow(n, std::size_t{4}, &n) && pixels.size() == n,
        kRgbaLength);
}

Plane::Plane(std::size_t w, std::size_t h, Floats values) : data(std::move(values)), width(w), height(h) {
  std::size_t n = 0;
  check(!__builtin_mul_overflow(w, h, &n) && data.size() == n, kPlaneLength);
}

RgbaImage::RgbaImage(std::size_t w, std::size_t h, const std::vector<float>& px)
    : RgbaImage(w, h, Floats(px.begin(), px.end())) {}

Plane::Plane(std::size_t w, std::size_t h, const std::vector<float>& values) : Plane(w, h, Floats(values.begin(), values.end())) {}

Plane::Plane(std::size_t w, std::size_t h, float value) : data(checked_mul(w, h), value), width(w), height(h) {}

RgbaImage new_image(std::size_t width, std::size_t height) {
  check(width >= 1 && height >= 1, kPositive);
  return RgbaImage(width, height, Floats(checked_mul(width, height, 4), 0.0f));
}

Rgb16Image wrap_rgb16(std::size_t width, std::size_t height, std::vector<std::uint16_t> values) {
  std::size_t n = 0;
  check(!__builtin_mul_overflow(width, height, &n) && !__builtin_mul_overflow(n, std::size_t{3}, &n) &&
            values.size() == n,
        kRgb16Length);
  Rgb16Image img;
  img.pixels = std::move(values);
  img.width = width;
  img.height = height;
  return img;
}

const std::array<float, 65537>& linear_to_srgb_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65537>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      float x = static_cast<float>(i) * (1.0f / 65536.0f);
      x = std::min(x, 1.0f);
      (*t)[i] = x > 0.0031308f ? 1.055f * std::pow(x, 0.41666666f) - 0.055f : 12.92f * x;
    }
    (*t)[65536] = 0.99999994f;
    return t;
  }();
  return *table;
}

const std::array<float, 65536>& srgb16_to_linear_table() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65536>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      const double v = clamp01(static_cast<double>(i) / 65535.0);
      (*t)[i] = static_cast<float>(v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92);
    }
    return t;
  }();
  return *table;
}

const std::array<float, 65536>& srgb16_to_linear_table_single() {
  static const auto table = [] {
    auto t = std::make_unique<std::array<float, 65536>>();
    for (std::size_t i = 0; i < 65536; ++i) {
      const float v = static_cast<float>(i) / 65535.0f;
      (*t)[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return *table;
}

float linear_to_srgb_lookup(float x) {
  const auto& t = linear_to_srgb_table();
  const float c = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
  const float p = c * 65536.0f;
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(p), 65535);
  const float f = p - static_cast<float>(i);
  return t[i] + (t[i + 1] - t[i]) * f;
}

RgbaImage image_from_srgb8(std::span<const std::uint8_t> bytes, std::size_t width, std::size_t height,
                           std::size_t channels) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  check(width >= 1 && height >= 1, kPositive);
  const std::size_t n = checked_mul(width, height);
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
      d[3] = channels == 4 ? static_cast<float>(s[3]) / 255.0f : 1.0f;
    }
  });
  return RgbaImage(width, height, std::move(px));
}

namespace {
// The byte of one colour value by the formula: clamp, encode with the exact power, round.
std::uint8_t encode_byte_direct(float value) {
  const double v = clamp01(static_cast<double>(value));
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  const double b = round_half_away(std::clamp(e, 0.0, 1.0) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

// The same bytes without a power per value: the formula is monotonic in its input, so byte b
// starts at the smallest float whose byte is at least b. Each threshold is found by bisection
// over the float bit patterns of 0..1 with the formula itself.
const std::array<float, 256>& byte_thresholds() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    t[0] = 0.0f;
    std::uint32_t lo_bits = 0;
    for (int b = 1; b < 256; ++b) {
      std::uint32_t lo = lo_bits, hi = std::bit_cast<std::uint32_t>(1.0f);
      while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (encode_byte_direct(std::bit_cast<float>(mid)) >= b) hi = mid;
        else lo = mid + 1;
      }
      t[b] = std::bit_cast<float>(lo);
      lo_bits = lo;
    }
    return t;
  }();
  return table;
}

// Byte lookup by the float's top bits: each bucket of 4096 consecutive floats holds at most
// one threshold, so the byte at the bucket's start needs at most one step up.
struct ByteLookup {
  static constexpr int kShift = 12;
  const std::array<float, 256>& thresholds;
  std::vector<std::uint8_t> start;  // byte of the first float of each bucket of 0..1

  ByteLookup() : thresholds(byte_thresholds()) {
    const std::uint32_t buckets = (std::bit_cast<std::uint32_t>(1.0f) >> kShift) + 1;
    // Three spare bytes, so that a 32-bit gather at the last bucket stays inside the table.
    start.assign(buckets + 3, 0);
    int b = 0;
    for (std::uint32_t k = 0; k < buckets; ++k) {
      const float first = std::bit_cast<float>(k << kShift);
      while (b < 255 && first >= thresholds[b + 1]) ++b;
      start[k] = static_cast<std::uint8_t>(b);
    }
  }
};

const ByteLookup& byte_lookup() {
  static const ByteLookup lookup;
  return lookup;
}

std::uint8_t encode_byte(float value, const ByteLookup& l) {
  if (!(value > 0.0f)) return 0;  // NaN, negatives and zero
  if (!(value < 1.0f)) return value == std::numeric_limits<float>::infinity() ? 0 : 255;
  int b = l.start[std::bit_cast<std::uint32_t>(value) >> ByteLookup::kShift];
  if (b < 255 && value >= l.thresholds[b + 1]) ++b;
  return static_cast<std::uint8_t>(b);
}

std::uint8_t alpha_byte(float a) {
  return static_cast<std::uint8_t>(round_half_away(clamp01(static_cast<double>(a)) * 255.0));
}

void encode_pixels_plain(const float* src, std::uint8_t* dst, std::size_t n, std::size_t channels, const ByteLookup& t) {
  for (std::size_t i = 0; i < n; ++i) {
    const float* s = src + i * 4;
    std::uint8_t* d = dst + i * channels;
    d[0] = encode_byte(s[0], t);
    d[1] = encode_byte(s[1], t);
    d[2] = encode_byte(s[2], t);
    if (channels == 4) d[3] = alpha_byte(s[3]);
  }
}

// Four pixels per step in 512-bit vectors, lane by lane what encode_byte and alpha_byte give:
// colours through the same bucket table and thresholds, alpha in double precision.
LQ_WIDE_VECTORS void encode_pixels_wide(const float* src, std::uint8_t* dst, std::size_t n, std::size_t channels,
                                        const ByteLookup& t) {
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), inf = _mm512_set1_ps(INFINITY);
  const __m512i byte_mask = _mm512_set1_epi32(0xFF), top = _mm512_set1_epi32(255);
  const __m512i alpha_lanes = _mm512_setr_epi32(3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15, 3, 7, 11, 15);
  // Red, green and blue of four pixels into the first twelve bytes.
  const __m128i drop_alpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __mmask16 colour = 0x7777;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m512 v = _mm512_loadu_ps(src + i * 4);
    const __mmask16 above0 = _mm512_cmp_ps_mask(v, zero, _CMP_GT_OQ);
    const __mmask16 inside = above0 & _mm512_cmp_ps_mask(v, one, _CMP_LT_OQ);
    // 1 and above (not +inf) give 255; NaN, negatives, zero and +inf give 0.
    const __mmask16 full = above0 & ~inside & _mm512_cmp_ps_mask(v, inf, _CMP_NEQ_OQ);
    const __m512i bucket = _mm512_srli_epi32(_mm512_castps_si512(v), ByteLookup::kShift);
    __m512i b = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, bucket, t.start.data(), 1), byte_mask);
    const __mmask16 below_top = inside & _mm512_cmp_epi32_mask(b, top, _MM_CMPINT_LT);
    const __m512 next = _mm512_mask_i32gather_ps(one, below_top, _mm512_add_epi32(b, _mm512_set1_epi32(1)),
                                                 t.thresholds.data(), 4);
    const __mmask16 step = below_top & _mm512_cmp_ps_mask(v, next, _CMP_GE_OQ);
    b = _mm512_mask_add_epi32(b, step, b, _mm512_set1_epi32(1));
    b = _mm512_mask_mov_epi32(b, full, top);
    if (channels == 4) {
      const __m256d a = _mm256_cvtps_pd(_mm512_castps512_ps128(_mm512_permutexvar_ps(alpha_lanes, v)));
      const __m256d finite = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), a), _mm256_set1_pd(INFINITY), _CMP_LT_OQ);
      const __m256d c = _mm256_and_pd(_mm256_min_pd(_mm256_max_pd(a, _mm256_setzero_pd()), _mm256_set1_pd(1.0)), finite);
      const __m256d p = _mm256_mul_pd(c, _mm256_set1_pd(255.0));
      const __m256d whole = _mm256_round_pd(p, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(p, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ),
                                       _mm256_set1_pd(1.0));
      const __m128i alpha = _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
      b = _mm512_mask_expand_epi32(b, static_cast<__mmask16>(~colour), _mm512_castsi128_si512(alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm512_cvtepi32_epi8(b));
    } else {
      _mm_mask_storeu_epi8(dst + i * 3, 0x0FFF, _mm_shuffle_epi8(_mm512_cvtepi32_epi8(b), drop_alpha));
    }
  }
  encode_pixels_plain(src + i * 4, dst + i * channels, n - i, channels, t);
}
}  // namespace

std::uint8_t srgb8_from_linear(float value) { return encode_byte(value, byte_lookup()); }
std::uint8_t srgb8_from_linear_direct(float value) { return encode_byte_direct(value); }

Bytes image_to_8bit(const RgbaImage& image, std::size_t channels) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  Bytes out(checked_mul(image.pixel_count(), channels));
  image_to_8bit(image, channels, out);
  return out;
}

void image_to_8bit(const RgbaImage& image, std::size_t channels, std::span<std::uint8_t> out) {
  check(channels == 3 || channels == 4, "Expected 3 or 4 channels per pixel.");
  const std::size_t n = image.pixel_count();
  check(out.size() == checked_mul(n, channels), "The 8-bit buffer does not match the image.");
  const ByteLookup& t = byte_lookup();
  const bool wide = wide_vectors();
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    const float* s = image.pixels.data() + b * 4;
    std::uint8_t* d = out.data() + b * channels;
    if (wide) encode_pixels_wide(s, d, e - b, channels, t);
    else encode_pixels_plain(s, d, e - b, channels, t);
  });
}

RgbaImage downscale_to_width(const RgbaImage& image, std::size_t width) {
  if (width == 0 || width >= image.width) return image;
  const Footprints f = area_footprints(image.width, image.height, width);
  Floats px(checked_mul(f.out_w, f.out_h, 4));
  const std::size_t W = image.width;
  const float* src = image.pixels.data();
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
  auto read = [&](std::size_t r, std::size_t c, int k) { return static_cast<double>(lut[src[(r * W + c) * 3 + k]]); };
  par::for_rows(f.out_h, [&](std::size_t y) {
    for (std::size_t x = 0; x < f.out_w; ++x) {
      float* d = px.data() + (y * f.out_w + x) * 4;
      average_footprint<3>(f, x, y, read, d);
      d[3] = 1.0f;
    }
  });
  return RgbaImage(f.out_w, f.out_h, std::move(px));
}

RgbaImage source_to_long_side(const Rgb16Image& source, std::size_t long_side) {
  const std::size_t M = std::max(source.width, source.height);
  if (long_side < M) {
    const double w = round_half_away(static_cast<double>(long_side) * static_cast<double>(source.width) / static_cast<double>(M));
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
  par::for_chunks(values.size(), std::size_t{1} << 16, [&](std::size_t b, std::size_t e) {
    std::copy(values.begin() + static_cast<std::ptrdiff_t>(b), values.begin() + static_cast<std::ptrdiff_t>(e),
              out.begin() + static_cast<std::ptrdiff_t>(b));
  });
  return out;
}

RgbaImage copy_image(const RgbaImage& image) {
  if (image.pixels.empty()) return image;
  return RgbaImage(image.width, image.height, copy_values(image.pixels));
}

RgbaImage crop_image(const RgbaImage& image, std::size_t x, std::size_t y, std::size_t width, std::size_t height) {
  check(width >= 1 && height >= 1, kPositive);
  check_rect(x, y, width, height, image.width, image.height);
  Floats px(checked_mul(width, height, 4));
  for (std::size_t k = 0; k < height; ++k) {
    const float* s = image.row(y + k) + x * 4;
    std::copy(s, s + width * 4, px.data() + k * width * 4);
  }
  return RgbaImage(width, height, std::move(px));
}

}  // namespace lq::core
