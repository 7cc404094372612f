/*
 * Draws up to two marks, a brand in light or dark ink and a logo, onto 16-bit RGB pixels in place.
 * Positions are two-letter codes, vertical letter first, resolved with fallbacks before anything
 * is placed. All decoding, scaling and placing is done before the first pixel is blended, so an
 * error leaves the photo untouched. A mark that does not fit within its margins is left out
 * without an error.
 */
#include "lq/app/render/watermark.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "lq/core/par.h"

namespace lq::app {
namespace {

// The caller must have checked with fits first, or the unsigned subtractions wrap. With W 1000, w
// 200 and m 20 the left edge is 20 for 'l', 400 for 'c' and 780 for anything else.
std::uint32_t horizontal(char code, std::uint32_t W, std::uint32_t w, std::uint32_t m) {
  switch (code) {
    case 'l': return m;
    case 'c': return (W - w) / 2;
    default: return W - m - w;
  }
}
// The same rule for rows, with the bottom as the default.
std::uint32_t vertical(char code, std::uint32_t H, std::uint32_t h, std::uint32_t m) {
  switch (code) {
    case 't': return m;
    case 'm': return (H - h) / 2;
    default: return H - m - h;
  }
}

// The sums are done in 64 bits so that a huge margin cannot wrap round and seem to fit. The margin
// counts on both sides, even for a centred mark.
bool fits(const std::optional<MarkSize>& s, std::uint64_t W, std::uint64_t H, std::uint64_t m) {
  return s && s->width + 2 * m <= W && s->height + 2 * m <= H;
}

MarkRect alone(MarkSize s, std::string_view code, std::uint32_t W, std::uint32_t H, std::uint32_t m) {
  return {horizontal(code[1], W, s.width, m), vertical(code[0], H, s.height, m), s.width, s.height};
}

// The brand variant: the dark ink over a bright photo (mean luminance of every second pixel
// of every second row above 0.62), else the light ink.
bool bright_under(std::span<const std::uint16_t> px, std::uint32_t W, const MarkRect& r) {
  double sum = 0.0;
  std::uint64_t n = 0;
  // The rectangle must lie inside the photo, as the pixels are read without a bounds check.
  for (std::uint64_t y = r.y; y < std::uint64_t{r.y} + r.height; y += 2)
    for (std::uint64_t x = r.x; x < std::uint64_t{r.x} + r.width; x += 2) {
      const std::uint16_t* p = px.data() + (y * W + x) * 3;
      // The weights add up to 1, so white gives 1.0 and black 0.0.
      sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 65535.0;
      ++n;
    }
  // A rectangle without pixels has no mean and gets the light ink.
  return n > 0 && sum / static_cast<double>(n) > 0.62;
}

}  // namespace

// The order of the letters matters: "br" is valid, "rb" is not.
bool valid_position_code(const std::optional<std::string>& code) {
  if (!code || code->size() != 2) return false;
  const char v = (*code)[0], h = (*code)[1];
  return (v == 't' || v == 'm' || v == 'b') && (h == 'l' || h == 'c' || h == 'r');
}

// Each mark takes its own position if valid, else the shared corner, else "br". With corner "tl",
// no art position and logo position "mc", the result is "tl" for the brand and "mc" for the logo.
std::pair<std::string, std::string> resolve_position_codes(const Watermark& mark) {
  const std::string fallback = valid_position_code(mark.corner) ? *mark.corner : "br";
  return {valid_position_code(mark.art_pos) ? *mark.art_pos : fallback,
          valid_position_code(mark.logo_pos) ? *mark.logo_pos : fallback};
}

std::expected<Rgba8Image, std::string> decode_watermark_png(std::span<const std::uint8_t> bytes) {
  auto img = decode_png_rgba8(bytes);
  if (!img) return std::unexpected(fmt::format("watermark: {}", img.error()));
  return img;
}

// Two fitting marks with the same code are stacked, the logo above the brand, half a margin apart.
// If the stack is too large, the brand is kept and the logo dropped. Otherwise each mark is placed
// by itself.
Placement place_watermark(std::uint32_t W, std::uint32_t H, std::uint32_t m, std::optional<MarkSize> brand,
                          std::string_view brand_code, std::optional<MarkSize> logo, std::string_view logo_code) {
  Placement p;
  const bool brand_fits = fits(brand, W, H, m), logo_fits = fits(logo, W, H, m);
  if (brand_fits && logo_fits && brand_code == logo_code) {
    const std::uint64_t gap = m / 2;
    const std::uint64_t total = std::uint64_t{logo->height} + gap + brand->height;
    if (total + 2ull * m <= H && std::max(logo->width, brand->width) + 2ull * m <= W) {
      // The stack is positioned as one block; its height fits 32 bits because it was just found to
      // be within H. With H 1000, m 20, logo height 100 and brand height 50, the total is 160: at
      // the bottom the logo starts at 820 and the brand at 930, ending at 980.
      const std::uint32_t y0 = vertical(brand_code[0], H, static_cast<std::uint32_t>(total), m);
      p.logo = MarkRect{horizontal(logo_code[1], W, logo->width, m), y0, logo->width, logo->height};
      p.brand = MarkRect{horizontal(brand_code[1], W, brand->width, m),
                         static_cast<std::uint32_t>(y0 + logo->height + gap), brand->width, brand->height};
    } else {
      p.brand = alone(*brand, brand_code, W, H, m);
    }
    return p;
  }
  if (brand_fits) p.brand = alone(*brand, brand_code, W, H, m);
  if (logo_fits) p.logo = alone(*logo, logo_code, W, H, m);
  return p;
}

void blend_watermark_parallel(std::span<std::uint16_t> pixels, std::uint32_t W, std::uint32_t H, const Rgba8Image& mark,
                              std::uint32_t left, std::uint32_t top, float opacity) {
  // Keeps the subtractions below from wrapping; a mark that reaches past the right or bottom edge
  // is cut off there.
  if (left >= W || top >= H) return;
  const std::uint32_t rows = std::min<std::uint32_t>(mark.height, H - top);
  const std::uint32_t cols = std::min<std::uint32_t>(mark.width, W - left);
  // Each row of the mark writes its own row of the photo, so the rows can run in parallel without
  // a lock.
  lq::par::for_rows(rows, [&](std::size_t r) {
    const std::uint8_t* m = mark.pixels.data() + r * std::size_t{mark.width} * 4;
    std::uint16_t* d = pixels.data() + ((top + r) * std::size_t{W} + left) * 3;
    for (std::uint32_t i = 0; i < cols; ++i, m += 4, d += 3) {
      const float a = (static_cast<float>(m[3]) / 255.0f) * opacity;
      // Written as a negation so that a NaN is skipped as well as zero.
      if (!(a > 0.0f)) continue;
      for (int c = 0; c < 3; ++c) {
        // The factor 257 stretches 8 bits to 16, as 255 * 257 = 65535. White at half opacity over
        // black gives 32767.5, rounded to 32768.
        const float v = std::round(static_cast<float>(m[c]) * 257.0f * a + static_cast<float>(d[c]) * (1.0f - a));
        d[c] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 65535.0f));
      }
    }
  });
}

std::expected<void, std::string> apply_watermark(std::span<std::uint16_t> pixels, std::uint32_t W, std::uint32_t H,
                                                 const Watermark& mark) {
  // Dividing the size avoids multiplying width and height by 3, which could overflow.
  if (pixels.size() / 3 < std::uint64_t{W} * H)
    return std::unexpected(std::string("Expected RGB16 data of width*height*3 values."));
  const auto [brand_code, logo_code] = resolve_position_codes(mark);
  std::optional<Rgba8Image> light, dark, logo;
  // Both inks are decoded whenever the light one is given, since the choice between them falls
  // only after placement. A dark ink that cannot be decoded therefore fails the call.
  if (!mark.light.empty()) {
    auto l = decode_watermark_png(mark.light);
    if (!l) return std::unexpected(l.error());
    auto d = decode_watermark_png(mark.dark);
    if (!d) return std::unexpected(d.error());
    light = std::move(*l);
    dark = std::move(*d);
  }
  if (mark.image && !mark.image->empty()) {
    auto decoded = read_rgba8_file(*mark.image);
    if (!decoded) return std::unexpected(fmt::format("Watermark image “{}”: {}", *mark.image, decoded.error()));
    if (decoded->width == 0 || decoded->height == 0)
      return std::unexpected(std::string("The watermark image is empty"));
    // The height follows the asked width, so a width of 0 gives 1 x 1 whatever the aspect.
    const std::uint32_t iw = mark.image_width.value_or(400);
    const std::uint32_t tw = std::max<std::uint32_t>(1, iw);
    // A 1200 x 300 logo asked at width 400 becomes 100 high. The clamp comes before the cast
    // because converting an out-of-range double to an integer is undefined.
    const double th_exact = std::round(static_cast<double>(iw) * decoded->height / decoded->width);
    const std::uint32_t th = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(
                                                            std::clamp(th_exact, 0.0, 4294967295.0)));
    // Only a logo that can be drawn is resampled.
    if (fits(MarkSize{tw, th}, W, H, mark.margin)) {
      if (tw == decoded->width && th == decoded->height) {
        logo = std::move(*decoded);
      } else {
        auto scaled = resize_rgba8(*decoded, tw, th);
        if (!scaled) return std::unexpected(scaled.error());
        logo = std::move(*scaled);
      }
    }
  }
  std::optional<MarkSize> brand_size, logo_size;
  // The light ink's size stands for the brand, whichever ink is drawn.
  if (light) brand_size = MarkSize{light->width, light->height};
  if (logo) logo_size = MarkSize{logo->width, logo->height};
  const Placement at = place_watermark(W, H, mark.margin, brand_size, brand_code, logo_size, logo_code);
  if (at.brand) {
    // The brightness is measured before either mark is drawn, so it reflects the photo alone.
    const Rgba8Image& ink = bright_under(pixels, W, *at.brand) ? *dark : *light;
    blend_watermark_parallel(pixels, W, H, ink, at.brand->x, at.brand->y, 1.0f);
  }
  if (at.logo) {
    // A missing opacity means fully opaque. Clamp passes a NaN through, so it is turned into 1 in
    // the call below.
    const float o = std::clamp(mark.opacity.value_or(1.0f), 0.0f, 1.0f);
    blend_watermark_parallel(pixels, W, H, *logo, at.logo->x, at.logo->y, std::isnan(o) ? 1.0f : o);
  }
  return {};
}

}  // namespace lq::app
