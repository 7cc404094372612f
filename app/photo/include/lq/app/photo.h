#pragma once
// Reading photo files (JPEG, PNG, TIFF; 8, 16 and floating-point samples) into the upright
// 16-bit working-space source, and writing results as JPEG, 16-bit TIFF or PNG with their
// colour profile and rebuilt EXIF block.
#include <array>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lq/app/exif.h"
#include "lq/app/icc.h"
#include "lq/core/buffer.h"
#include "lq/core/files/write.h"
#include "lq/core/image.h"

namespace lq::app {

struct PhotoMeta {
  ColourInfo colour;
  std::optional<ExifBlock> exif;
};

struct DecodedPhoto {
  lq::core::Rgb16Image image;
  std::uint8_t bits = 8;  // 8, 16, or 32 for floating-point samples
  PhotoMeta meta;
};

// The most a decoder may allocate for one photo's decoded samples.
inline constexpr std::uint64_t kDecodeMemoryLimit = 512ull * 1024 * 1024;

std::expected<DecodedPhoto, std::string> read_photo(const std::string& path);

// A float sample (a decoded one, or linear light to encode) limited to 0..1 with the infinities at
// their ends: +inf, a blown highlight, gives 1; -inf and NaN give 0.
inline double clamp_sample01(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }

// Linear light to sRGB-encoded values: 16,385 entries spaced by the square root of the value.
const std::array<float, 16385>& srgb_encode_table();
// A linear value encoded through srgb_encode_table as a 16-bit sample.
std::uint16_t encode_srgb16(float linear);
// n pixels of four linear floats encoded as encode_srgb16 does into three 16-bit samples each.
void encode_srgb16_pixels(const float* rgba, std::uint16_t* rgb, std::size_t n);

// Writes the file through a temporary of its own beside it ("{stem}.lq-writing.{unique}.{ext}",
// made anew, exclusively, never through a link) and renames it onto the target: a failure leaves
// an existing target as it was and removes the temporary; a replaced file's permission bits are
// kept.
std::expected<void, std::string> write_photo(const std::string& path, std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint16_t> pixels, std::uint8_t bits,
                                             const PhotoMeta& meta);
// write_photo over samples the caller keeps; a colour transform of `meta` rewrites them in place.
std::expected<void, std::string> write_photo_in_place(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height, std::span<std::uint16_t> pixels,
                                                      std::uint8_t bits, const PhotoMeta& meta,
                                                      const core::WritePlacement& placement = {});
// Rows of a picture another thread is still producing: `ready(rows)` blocks until the first
// `rows` rows hold their final samples; false when the producer has given up.
using RowsReadyFn = std::function<bool(std::size_t rows)>;
// The final rows of a picture, handed from the thread producing it to the one writing it.
class RowGate {
 public:
  // The first `rows` rows are final (a number below an earlier one changes nothing).
  void publish(std::size_t rows);
  // No more rows will come.
  void stop();
  // Blocks until the first `rows` rows are final (true) or no more will come (false).
  bool wait(std::size_t rows);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t ready_ = 0;
  bool stopped_ = false;
};
// write_photo over samples still arriving. A JPEG (without an 8-bit copy of the whole picture)
// and a TIFF are encoded band by band as their rows arrive; a PNG waits for every row. The same
// file results. When the producer gives up, the target is left as it was and the error is
// "The picture was not complete."
std::expected<void, std::string> write_photo_as_rows_arrive(const std::string& path, std::uint32_t width,
                                                            std::uint32_t height, std::span<std::uint16_t> pixels,
                                                            std::uint8_t bits, const PhotoMeta& meta,
                                                            const RowsReadyFn& ready);
// A picture as 8-bit RGBA with straight alpha (logos and marks), rows without padding.
struct Rgba8Image {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
// Decodes a PNG held in memory; the error is the decoder's message.
std::expected<Rgba8Image, std::string> decode_png_rgba8(std::span<const std::uint8_t> bytes);
// Decodes the JPEG, PNG or TIFF file at `path`, chosen by its extension; the error is the
// decoder's or the system's message. Grey becomes RGB, a missing alpha 255, wider samples 8 bits.
std::expected<Rgba8Image, std::string> read_rgba8_file(const std::string& path);

// Lanczos resampling (radius 3): a vertical pass, then a horizontal pass, channels independent,
// results rounded and clamped to the sample range. "resize: bad buffer" when `pixels` holds
// fewer than width x height x channels values; the same size copies the pixels.
std::expected<std::vector<std::uint16_t>, std::string> resize_rgb16(std::span<const std::uint16_t> pixels,
                                                                    std::uint32_t width, std::uint32_t height,
                                                                    std::uint32_t new_width, std::uint32_t new_height);
std::expected<Rgba8Image, std::string> resize_rgba8(const Rgba8Image& image, std::uint32_t new_width,
                                                    std::uint32_t new_height);

lq::Bytes samples_to_8bit(std::span<const std::uint16_t> samples);

}  // namespace lq::app
