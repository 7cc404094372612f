#pragma once
// Drawing the watermark into rendered 16-bit pixels: the brand mark (light or dark variant,
// chosen from the photo under it) and the user's logo, each placed by a two-letter position code.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lq/app/photo.h"
#include "lq/app/core/state.h"

namespace lq::app {

struct MarkSize {
  std::uint32_t width = 0, height = 0;
};
struct MarkRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MarkRect&) const = default;
};
struct Placement {
  std::optional<MarkRect> brand;
  std::optional<MarkRect> logo;
};

// Whether `code` is one of "tl" ... "br".
bool valid_position_code(const std::optional<std::string>& code);
// The brand mark's and the logo's codes in force: their own when valid, else `corner` when
// valid, else "br".
std::pair<std::string, std::string> resolve_position_codes(const Watermark& mark);

std::expected<Rgba8Image, std::string> decode_watermark_png(std::span<const std::uint8_t> bytes);
Placement place_watermark(std::uint32_t image_width, std::uint32_t image_height, std::uint32_t margin,
                          std::optional<MarkSize> brand, std::string_view brand_code, std::optional<MarkSize> logo,
                          std::string_view logo_code);
// Source-over of `mark` at (left, top) with `opacity`, row by row in parallel; only the part
// inside the photo is drawn.
void blend_watermark_parallel(std::span<std::uint16_t> pixels, std::uint32_t width, std::uint32_t height,
                              const Rgba8Image& mark, std::uint32_t left, std::uint32_t top, float opacity);
// Draws both marks into `pixels` (width x height x 3); every error is found before a pixel
// changes.
std::expected<void, std::string> apply_watermark(std::span<std::uint16_t> pixels, std::uint32_t width,
                                                 std::uint32_t height, const Watermark& mark);

}  // namespace lq::app
