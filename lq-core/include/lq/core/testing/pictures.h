#pragma once
// Small pictures for filter tests: pixels given in gamma 2.2, read back in gamma, a tiled
// full-size render of a whole picture assembled into one image, and a checksum of values' bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "lq/core/gamma.h"
#include "lq/core/image.h"
#include "lq/core/testing/sine.h"
#include "lq/core/tiles.h"

namespace lq::core::testing {

inline constexpr std::uint64_t kFnvStart = 1469598103934665603ull;
inline constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Folds the bytes of the values' bits into the running FNV-1a hash h.
inline void mix_bits(std::uint64_t& h, std::span<const float> values) {
  for (float f : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int k = 0; k < 4; ++k) {
      h ^= (bits >> (8 * k)) & 0xffu;
      h *= kFnvPrime;
    }
  }
}

// FNV-1a over the bits of the values: pins outputs that must not move by a single bit.
inline std::uint64_t bits_checksum(std::span<const float> values) {
  std::uint64_t h = kFnvStart;
  mix_bits(h, values);
  return h;
}

// `rows` rows, each holding the given gamma-encoded colours in order, alpha 1.
inline RgbaImage from_gamma(const std::vector<Rgb>& colours, std::size_t rows = 1) {
  std::vector<float> px;
  for (std::size_t r = 0; r < rows; ++r)
    for (const Rgb& c : colours)
      px.insert(px.end(), {float(to_linear(c.r)), float(to_linear(c.g)), float(to_linear(c.b)), 1.0f});
  return RgbaImage(colours.size(), rows, std::move(px));
}

// The gamma-encoded colour of pixel `i` (row-major).
inline Rgb gamma_at(const RgbaImage& img, std::size_t i) {
  const float* p = img.pixels.data() + i * 4;
  return {to_gamma(p[0]), to_gamma(p[1]), to_gamma(p[2])};
}

// Renders the whole of `picture` in tiles after recording its statistics on `proxy`, and
// assembles the tiles. Nothing when the record pass or the render fails.
struct TiledResult {
  RgbaImage image;
  std::size_t tiles = 0;
};
inline std::optional<TiledResult> render_tiled_whole(const RgbaImage& picture, const RgbaImage& proxy,
                                                     std::span<const StepDto> steps) {
  auto cache = record_tile_stats(proxy, picture.width, steps, true, nullptr, nullptr, nullptr);
  if (!cache) return std::nullopt;
  TiledResult out{new_image(picture.width, picture.height), 0};
  const auto done = render_tiled(
      **cache, picture.width, picture.height, PixelRect{0, 0, picture.width, picture.height}, steps, true, nullptr,
      [&](const PixelRect& r) { return crop_image(picture, r.x, r.y, r.width, r.height); },
      [&](RenderedTile t) {
        ++out.tiles;
        for (std::size_t y = 0; y < t.height; ++y)
          std::copy_n(t.image.row(y), t.width * 4, out.image.row(t.y + y) + t.x * 4);
      },
      [](std::size_t, std::size_t) {});
  if (!done) return std::nullopt;
  return out;
}

// Smooth colour waves with a fine stripe pattern in blue, from our own sine, so that pinned
// results do not hang on the C library's.
inline RgbaImage textured_picture(std::size_t w, std::size_t h) {
  RgbaImage img = new_image(w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      float* p = img.row(y) + x * 4;
      const double u = double(x) / double(w), v = double(y) / double(h);
      p[0] = float(0.45 + 0.4 * sine(u * 29.0 + v * 7.0) * cosine(v * 11.0));
      p[1] = float(0.35 + 0.3 * cosine(u * 17.0 - v * 23.0));
      p[2] = float((x * 7 + y * 13) % 61) / 60.0f * float(0.2 + 0.8 * v);
      p[3] = 1.0f;
    }
  return img;
}

// Two core.basic steps, the second blended at 60 %: most of the light, tone and colour stages.
inline std::vector<StepDto> two_basic_steps() {
  // clang-format off
  return {StepDto{"core.basic",
                  {{"exposure", 0.35}, {"contrast", 20.0}, {"highlights", -40.0}, {"shadows", 35.0},
                   {"clarity", 25.0}, {"texture", 15.0}, {"dehaze", 20.0}, {"vibrance", 18.0},
                   {"vignette", -25.0}, {"grain", 20.0}},
                  1.0,
                  true},
          StepDto{"core.basic", {{"contrast", -15.0}, {"saturation", 10.0}, {"glow", 20.0}}, 0.6, true}};
  // clang-format on
}

}  // namespace lq::core::testing
