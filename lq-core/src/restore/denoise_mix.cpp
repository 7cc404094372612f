// The denoise mix: colour noise replaced by the model's, lightness moved by a tone-dependent
// weight, and fine detail the model removed beyond the noise level partly put back.
#include "lq/core/restore/denoise_mix.h"

#include <algorithm>
#include <cmath>

#include "lq/core/blur.h"
#include "lq/core/image.h"
#include "lq/core/numeric.h"
#include "lq/core/par.h"

namespace lq::core {
namespace {

// Blends a denoised picture with its source in OkLab, working in two stages. mix_denoised does the
// work that needs neighbours: it blurs the lightness planes and stores a wide-blurred tone and a
// signed detail residue for each pixel. mix_denoised_rows then mixes a single pixel at a chosen
// strength, reading both guide values at that pixel's index. The guide must therefore come from
// the same two pictures in the same pixel order.
Floats blurred(std::span<const float> plane, std::size_t w, std::size_t h, double radius) {
  return *gaussian_blur_plane(plane, w, h, radius, nullptr);  // without a flag it always completes
}

float smooth_t(float t) { return t * t * (3.0f - 2.0f * t); }

// (low, high) lightness weights of a base tone p.
std::pair<float, float> tone_weights(float p) {
  if (p <= 0.55f) {
    // The factor 4 stretches the tones 0.30 to 0.55 over 0..1. At p = 0.425, s is 0.5 and the pair
    // is (0.785, 0.925).
    const float s = smooth_t(std::clamp((p - 0.30f) * 4.0f, 0.0f, 1.0f));
    return {0.95f + (0.62f - 0.95f) * s, 1.0f + (0.85f - 1.0f) * s};
  }
  // Starts from the pair the first ramp ends on, (0.62, 0.85), so the weights have no jump at
  // 0.55. From p = 0.80 upward they stay at (0.28, 0.60).
  const float s = smooth_t(std::clamp((p - 0.55f) * 4.0f, 0.0f, 1.0f));
  return {0.62f + (0.28f - 0.62f) * s, 0.85f + (0.60f - 0.85f) * s};
}

}  // namespace

OkLab oklab_of_rgb16(const std::uint16_t* rgb) {
  const auto& decode = srgb16_to_linear_table();
  return oklab_from_linear(decode[rgb[0]], decode[rgb[1]], decode[rgb[2]]);
}

Floats oklab_lightness_plane(std::span<const std::uint16_t> pixels, std::size_t width, std::size_t height) {
  const std::size_t n = checked_mul(width, height);
  check(pixels.size() == checked_mul(n, 3), "Expected RGB data of width*height*3 values.");
  Floats out(n);
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) out[i] = oklab_of_rgb16(pixels.data() + i * 3).L;
  });
  return out;
}

std::expected<DenoiseMixGuide, std::string> mix_denoised(std::span<const std::uint16_t> source,
                                                         std::span<const std::uint16_t> denoised, std::size_t width,
                                                         std::size_t height, float noise_level) {
  // Dividing SIZE_MAX keeps the size test itself from wrapping, and the zero tests must come first
  // because height is a divisor.
  if (width == 0 || height == 0 || width > SIZE_MAX / 3 / height || source.size() != width * height * 3 ||
      denoised.size() != source.size())
    return std::unexpected("The denoised picture does not match the photo's size.");
  const std::size_t n = width * height;
  const Floats Ld = oklab_lightness_plane(denoised, width, height);
  const Floats base = blurred(Ld, width, height, 6.0);
  const Floats Ld2 = blurred(Ld, width, height, 2.0);
  const Floats Lo = oklab_lightness_plane(source, width, height);
  const Floats Lo2 = blurred(Lo, width, height, 2.0);
  // std::max would hand a NaN first argument through, so NaN is turned into level 0 beforehand.
  const double level = std::isnan(noise_level) ? 0.0 : std::max(static_cast<double>(noise_level), 0.0);
  // The level counts in steps of 1/255 of lightness: level 5 gives a threshold of about 0.0235.
  const double threshold = level * 1.2 / 255.0;

  DenoiseMixGuide guide{std::vector<std::uint16_t>(n), std::vector<std::int16_t>(n)};
  par::for_chunks(n, 16384, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      guide.base[i] = static_cast<std::uint16_t>(std::round(clamp01(base[i]) * 65535.0));
      const double dd = static_cast<double>(Ld[i] - Ld2[i]);
      const double dO = static_cast<double>(Lo[i] - Lo2[i]);
      // Each picture's detail is its lightness minus its own radius 2 blur, so a broad brightness
      // shift between the two pictures largely cancels out here.
      const double hdiff = dO - dd;
      // Shrinks towards zero instead of cutting off, so there is no jump at the threshold. With a
      // threshold of 0.0235, a difference of -0.03 becomes about -0.0065, stored as -106.
      const double v = std::copysign(std::max(std::fabs(hdiff) - threshold, 0.0), hdiff);
      const double q = std::round(v * 16384.0);
      // Casting NaN or an out-of-range value to an integer is undefined, so both cases are dealt
      // with before the cast.
      guide.detail[i] = static_cast<std::int16_t>(std::isnan(q) ? 0.0 : std::clamp(q, -32767.0, 32767.0));
    }
  });
  return guide;
}

std::array<float, 3> mix_denoised_rows(const DenoiseMixGuide& guide, std::size_t index, const std::uint16_t* source,
                                       const std::uint16_t* denoised, float strength) {
  const std::array<float, 3> unchanged{static_cast<float>(source[0]), static_cast<float>(source[1]),
                                       static_cast<float>(source[2])};
  const float m = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
  if (m <= 0.0f) return unchanged;
  if (index >= guide.base.size() || index >= guide.detail.size()) return unchanged;
  const OkLab o = oklab_of_rgb16(source), d = oklab_of_rgb16(denoised);
  const float p = static_cast<float>(guide.base[index]) / 65535.0f;
  const float D = static_cast<float>(guide.detail[index]);
  // Strength acts in two halves. Up to 0.5, A rises from 0 to 1 with the low tone weight; above
  // that A stays at 1 and E moves the weight from low to high. At m = 0.75 and p = 0.55, A is 1, E
  // is 0.5 and w is 0.735.
  const float A = std::min(2.0f * m, 1.0f);
  const float E = std::clamp(2.0f * m - 1.0f, 0.0f, 1.0f);
  const auto [low, high] = tone_weights(p);
  const float w = (low + (high - low) * E) * A;
  // Colour reaches the denoised value once A is 1, while lightness stops at w. Dividing by 16384
  // undoes the guide's fixed-point scale, and 0.3 of the removed detail returns.
  const OkLab mixed{o.L + (d.L - o.L) * w + D * (1.0f / 16384.0f) * 0.3f * A, o.a + (d.a - o.a) * A,
                    o.b + (d.b - o.b) * A};
  float rgb[3];
  linear_from_oklab(mixed, rgb[0], rgb[1], rgb[2]);
  const auto& T = linear_to_srgb_table();
  std::array<float, 3> out{};
  for (int c = 0; c < 3; ++c) {
    // Non-finite channels become 0 before the integer cast. An input of 1.0 gives x = 65536, i =
    // 65535 and a fraction of 1, so the table must have an entry at index 65536.
    const float x = (std::isfinite(rgb[c]) ? std::clamp(rgb[c], 0.0f, 1.0f) : 0.0f) * 65536.0f;
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(x), 65535);
    out[c] = (T[i] + (T[i + 1] - T[i]) * (x - static_cast<float>(i))) * 65535.0f;
  }
  return out;
}

double restore_luma_weight(const MaskSpec& mask, double r, double g, double b) { return lum_band(mask, Rgb{r, g, b}); }

}  // namespace lq::core
