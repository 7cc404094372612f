#pragma once
// Reading photo files (JPEG, PNG, TIFF; 8, 16 and floating-point samples) into the upright
// 16-bit working-space source, and writing results as JPEG, 16-bit TIFF or PNG with their
// colour profile and rebuilt EXIF block.
#include <array>
#include <chrono>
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

// How a finished temporary takes its final name (write_file_safely).
struct WritePlacement {
  // A failed rename onto the target is reported as "Could not write {target}: {system text}"
  // rather than with the system's text alone.
  bool name_target = false;
  // When set, the finished temporary is handed to `claim`, which gives it a name that replaces
  // nothing (claim_new_name), instead of being renamed over the target. On an error of `claim`
  // the temporary is removed.
  std::function<std::expected<void, std::string>(const std::string& temporary)> claim;
};

// The fixed temporary name of a file whose readers know that name, beside the target. It is the
// writers' lock (flock), an empty file that no data goes through: writers of one target take
// turns, each holding it until its own file has the target's name, and the holder removes it.
// The data goes through a unique temporary named after it ("{stem}.lq-writing.{unique}.{ext}" of
// the fixed name).
struct FixedTemporary {
  std::string name;
  // Whether the finished temporary is flushed to disk before it takes the target's name.
  bool durable = true;
};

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
                                                      const WritePlacement& placement = {});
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
// A temporary name beside `path`: "{stem}.lq-writing.{unique}.{ext}" (the extension empty when
// none), so that writers of one target at once never share a temporary. The stem is shortened,
// never inside a UTF-8 sequence, so that the name has at most `name_max` bytes (the extension too
// when even an empty stem would not do).
std::string writing_name(const std::string& path, std::string_view unique, std::size_t name_max = 255);
namespace detail {
// Where the unique parts of temporary names come from; returns the source it replaces (none
// restores the random one). Tests make names meet with it.
using UniquePartSource = std::string (*)();
UniquePartSource replace_unique_part_source(UniquePartSource source);
// How long a writer of a fixed-name file waits for the lock (5 seconds unless replaced); returns
// the deadline it replaces. Tests shorten it.
std::chrono::milliseconds replace_lock_deadline(std::chrono::milliseconds deadline);
}  // namespace detail
// Runs `write` on a fresh temporary beside `path`, flushes it to disk and renames it onto `path`
// (or hands it to `placement.claim`); on any failure the temporary is removed and `path` left
// alone. A file it replaces keeps its permission bits. NUL bytes in the path are refused. The
// temporary fits the folder's name limit and stays locked (flock) until it has its final name;
// temporaries of the same target that no writer holds any more and that have not changed for an
// hour (a killed writer's) are removed first, and no other temporary is ever removed or renamed.
// Only the writer's own file is renamed (its device and inode checked at the name first), and the
// write succeeds only once that file was put at `path`. A temporary that vanished before its
// rename (taken by a writer on another machine) fails the write with "Could not write {path}:
// {system text}".
std::expected<void, std::string> write_file_safely(
    const std::string& path, const std::function<std::expected<void, std::string>(std::FILE*)>& write,
    const WritePlacement& placement = {});
// write_file_safely of `bytes`.
std::expected<void, std::string> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                    const WritePlacement& placement = {});
// write_bytes_safely holding the lock of the fixed temporary `temporary`: a file left at its name by
// a killed writer is taken as the lock; a live writer is waited for, at most the lock deadline,
// then the write fails with "Could not write {path}: another save of this file has not finished".
// Where locks do not work (flock failing, or a lock taken on another computer of a shared folder)
// writers stop taking turns, and each still puts only its own whole file at `path`. A
// `placement.claim` runs while this writer holds the lock, so that other writers of the target
// wait for it.
std::expected<void, std::string> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                    const FixedTemporary& temporary,
                                                    const WritePlacement& placement = {});
// The longest file name in bytes that `folder` takes: what the file system tells, at most 255
// (FAT and exFAT tell 1530, counting bytes of UTF-16 units); 255 when it does not tell.
std::size_t folder_name_limit(const std::string& folder);
// `path` with " ({number})" after its stem ("a/b (2).tif"; "a/b (2)" without an extension), the
// stem (and, should that not do, the extension) shortened as in writing_name so that the name has
// at most `name_max` bytes.
std::string numbered_name(const std::string& path, std::uint32_t number, std::size_t name_max = 255);
// Gives the finished file at `temporary` the name `name` when nothing is there (not even a
// folder or a dangling link): true once it is there; false when the name is taken, the
// temporary then left as it was. Where the file system has neither a no-replace rename nor
// hard links, an empty file made exclusively takes the name and the finished file is renamed
// over it.
std::expected<bool, std::string> claim_new_name(const std::string& temporary, const std::string& name);
// Gives the new file `fd` the permission bits of the regular file `target` (relative to the
// folder descriptor `folder`, or AT_FDCWD) that it is about to replace; nothing when there is none.
void keep_permissions(int fd, int folder, const std::string& target);
// A regular file opened for reading: a folder gives the system's "Is a directory", anything
// else that is not a regular file (a pipe, a device) "Not a regular file", at once and without
// opening it to wait for a writer.
std::expected<int, std::string> open_regular_file(const std::string& path);
// open_regular_file as a buffered stream.
std::expected<std::FILE*, std::string> open_regular_stream(const std::string& path);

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
