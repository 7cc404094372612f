#pragma once
// Small test pictures shared by every test program: each is made from its formula alone, so a
// test that pins a checksum over one keeps its numbers wherever the picture is made.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "lq/core/image.h"

namespace lq::images {

using lq::core::Rgb16Image;
using lq::core::RgbaImage;

// Every pixel (r, g, b, a).
inline RgbaImage flat(std::size_t w, std::size_t h, float r, float g, float b, float a = 1.0f) {
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    float* p = img.pixels.data() + i * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
  return img;
}
// Every pixel grey `v`, opaque.
inline RgbaImage flat(std::size_t w, std::size_t h, float v) { return flat(w, h, v, v, v); }

// Red x / (w - 1) across, green 0.8 y / (h - 1) down, blue a sawtooth (7x + 13y) mod 17 / 16
// times 1.3 (a few values above 1), opaque.
inline RgbaImage ramps(std::size_t w, std::size_t h) {
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      p[0] = static_cast<float>(x) / static_cast<float>(w - 1);
      p[1] = static_cast<float>(y) / static_cast<float>(h - 1) * 0.8f;
      p[2] = static_cast<float>((x * 7 + y * 13) % 17) / 16.0f * 1.3f;
      p[3] = 1.0f;
    }
  return img;
}

// Every component, alpha included, (37 i mod 101) / 100 for its index i.
inline RgbaImage scrambled(std::size_t w, std::size_t h) {
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<float>((i * 37 % 101) / 100.0);
  return img;
}

// Red x / w, green y / h, blue 0.25, alpha 0.8.
inline RgbaImage positions(std::size_t w, std::size_t h) {
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t i = 0; i < img.pixel_count(); ++i) {
    img.pixels[4 * i] = static_cast<float>(i % w) / static_cast<float>(w);
    img.pixels[4 * i + 1] = static_cast<float>(i / w) / static_cast<float>(h);
    img.pixels[4 * i + 2] = 0.25f;
    img.pixels[4 * i + 3] = 0.8f;
  }
  return img;
}

// 16-bit samples (x kx + y ky + c kc) mod 65536 for channel c of pixel (x, y).
inline Rgb16Image sample_ramps(std::size_t w, std::size_t h, std::size_t kx, std::size_t ky, std::size_t kc) {
  lq::Samples16 v(w * h * 3);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 3; ++c)
        v[(y * w + x) * 3 + c] = static_cast<std::uint16_t>((x * kx + y * ky + c * kc) % 65536);
  return lq::core::wrap_rgb16(w, h, std::move(v));
}

// `n` values drawn uniformly from 0 ... 1 in order by a Mersenne Twister started at `seed`.
inline std::vector<float> random_plane(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// A 120 x 90 grey scene whose tone rows 51 ... 89 repeat rows 49 ... 11 at `factor` times their
// tone, under a textured upper part (a shore and its reflection in water), opaque.
inline RgbaImage mirrored_scene(double factor) {
  const std::size_t w = 120, h = 90;
  std::vector<double> tone(w * h);
  for (std::size_t y = 0; y <= 50; ++y)
    for (std::size_t x = 0; x < w; ++x)
      tone[y * w + x] = 0.45 + 0.2 * std::sin(x * 0.37 + y * 0.11) * std::cos(y * 0.53 - x * 0.05) +
                        0.1 * std::sin(x * 1.3 + y * 2.1);
  for (std::size_t d = 1; d <= 39; ++d)
    for (std::size_t x = 0; x < w; ++x) tone[(50 + d) * w + x] = factor * tone[(50 - d) * w + x];
  RgbaImage img = lq::core::new_image(w, h);
  for (std::size_t i = 0; i < w * h; ++i) {
    const float v = static_cast<float>(std::pow(tone[i], 2.2));
    img.pixels[i * 4 + 0] = img.pixels[i * 4 + 1] = img.pixels[i * 4 + 2] = v;
    img.pixels[i * 4 + 3] = 1.0f;
  }
  return img;
}

}  // namespace lq::images
