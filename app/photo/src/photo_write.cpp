// write_photo: choose the format by extension, refuse what cannot be written before the file
// is touched, convert back to the photo's own profile, rebuild the EXIF block and encode.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "encoders.h"
#include "lq/app/photo.h"
#include "lq/core/par.h"
#include "lq/core/simd.h"
#include "text.h"

namespace lq::app {
namespace {

// Saves 16-bit RGB samples as JPEG, TIFF or PNG, either from a finished picture or while its rows
// are still being produced. The public write functions all lead to write_photo_with, which does
// its checks first, prepares the encoder's input and encodes inside write_file_safely. Streamed
// output pulls rows through one function that waits for them and converts them to the photo's own
// colours, so each row is converted once. RowGate is a counter of finished rows that a producer
// raises and a consumer waits on. The sample buffer is converted in place, so its contents change
// during a save.
enum class OutFormat { Jpeg, Tiff, Png };

// The text after the last "." of the last path component, lower-cased (ASCII only); empty for
// a name without a dot, a name whose only dot is its first character, and "..".
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  // The last dot counts, so "a.tar.PNG" gives "png", while ".png" has its dot at position 0 and
  // gives nothing.
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  // utf8_lossy changes text that is not valid UTF-8, so a difference means the extension cannot be
  // shown in a message and is treated as absent.
  if (detail::utf8_lossy({reinterpret_cast<const std::uint8_t*>(ext.data()), ext.size()}) != ext) return {};
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return ext;
}

std::expected<OutFormat, std::string> format_for(const std::string& path) {
  const std::string ext = extension_of(path);
  if (ext == "jpg" || ext == "jpeg") return OutFormat::Jpeg;
  if (ext == "tif" || ext == "tiff") return OutFormat::Tiff;
  if (ext == "png") return OutFormat::Png;
  return std::unexpected(fmt::format("Unsupported file type “.{}” — use .jpg, .tif or .png", ext));
}

std::string size_error(const char* format, const char* name, std::uint32_t w, std::uint32_t h, std::uint64_t max) {
  return fmt::format(
      "Format error encoding {}:\nInvalid image size ({} x {}) to encode as {}: width and height must be >= 1 and <= {}",
      format, w, h, name, max);
}

// Refusals known before anything is written: the file is then not created or touched.
std::expected<void, std::string> check_writable(OutFormat format, std::uint32_t w, std::uint32_t h, std::size_t samples,
                                                const PhotoMeta& meta) {
  // Two 32-bit sides fit in 64 bits, but the factor 3 may not, hence the checked multiplication.
  // Later code slices the samples by width * 3 and relies on this exact match.
  std::uint64_t expected = std::uint64_t{w} * h;
  if (__builtin_mul_overflow(expected, std::uint64_t{3}, &expected) || expected != samples)
    return std::unexpected("Expected RGB16 data of width*height*3 values.");
  const std::size_t icc = meta.colour.icc ? meta.colour.icc->size() : 0;
  switch (format) {
    case OutFormat::Jpeg:
      if (w < 1 || h < 1 || w > detail::kMaxJpegSide || h > detail::kMaxJpegSide)
        return std::unexpected(size_error("Jpeg", "JPEG", w, h, detail::kMaxJpegSide));
      if (icc > detail::kMaxJpegIccBytes) return std::unexpected("ICC profile too large");
      break;
    case OutFormat::Png:
      // The largest side is 2^31 - 1, the limit the PNG format sets for width and height.
      if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return std::unexpected(size_error("Png", "PNG", w, h, 0x7FFFFFFF));
      break;
    case OutFormat::Tiff: {
      if (w < 1 || h < 1) return std::unexpected(size_error("Tiff", "TIFF", w, h, 0xFFFFFFFF));
      // A classic TIFF addresses at most 4 GiB: pixels, profile, EXIF and directories.
      const std::uint64_t exif_bound = 3ull * 512 * (12 + 65536 + 1);
      // An upper estimate, not the exact file size. Samples take two bytes each, and the fixed
      // EXIF allowance is 100,683,264 bytes. Without a profile, 25,000 x 25,000 comes to
      // 3,850,887,360 and passes; 30,000 x 24,000 needs 4,320,000,000 for pixels alone and is
      // refused.
      const std::uint64_t total = 4096 + expected * 2 + icc + std::uint64_t{h} * 8 + exif_bound;
      if (total >= (std::uint64_t{1} << 32))
        return std::unexpected(
            fmt::format("Format error encoding Tiff:\nThe image ({} x {}) is too large for a TIFF file", w, h));
      break;
    }
  }
  return {};
}

}  // namespace

namespace detail {
// Does nothing once an error has been recorded. Buffered bytes are flushed first so that a failure
// to write them shows up here, and EIO stands in when errno was not set.
bool OutFile::seek(std::uint64_t offset) {
  if (error_ != 0) return false;
  if (std::fflush(f_) != 0 || fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    fail(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}
// Returns 0 when the position cannot be read, so 0 does not by itself prove that the file is at
// its start.
std::uint64_t OutFile::position() const {
  const off_t at = ftello(f_);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}
}  // namespace detail

namespace {

// Rows a JPEG converts to 8 bits at a time.
constexpr std::size_t kBandRows = 64;

// (v + 128) / 257 for every 16-bit v, sixteen at a time: for 128 <= x <= 65,663, x / 257 in
// whole numbers is (x * 65,281) >> 24, which fits in 32 bits.
LQ_INLINE void to_8bit_body(const std::uint16_t* s, std::uint8_t* o, std::size_t n) {
  using U16 = std::uint16_t __attribute__((vector_size(32)));
  using U32 = std::uint32_t __attribute__((vector_size(64)));
  using U8 = std::uint8_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  // Takes full groups of 16 and leaves the rest to the scalar loop. The memcpy calls allow source
  // and target to start at any address.
  for (; i + 16 <= n; i += 16) {
    U16 v;
    std::memcpy(&v, s + i, sizeof v);
    // 129 gives 257 * 65,281 = 16,777,217, just over 2^24, so the result is 1; 128 gives 0. The
    // largest input, 65,535, reaches 4,286,546,303, still below 2^32, and yields 255.
    const U32 q = ((__builtin_convertvector(v, U32) + 128u) * 65281u) >> 24;
    const U8 b = __builtin_convertvector(q, U8);
    std::memcpy(o + i, &b, sizeof b);
  }
  // Must round exactly like the vector loop, since a sample's place in its chunk decides which of
  // the two handles it.
  for (; i < n; ++i) o[i] = static_cast<std::uint8_t>((std::uint32_t{s[i]} + 128) / 257);
}

void to_8bit_plain(const std::uint16_t* s, std::uint8_t* o, std::size_t n) { to_8bit_body(s, o, n); }
// The same body built for AVX2, so both forms give equal bytes and differ in speed alone.
LQ_TARGET_AVX2 void to_8bit_avx2(const std::uint16_t* s, std::uint8_t* o, std::size_t n) { to_8bit_body(s, o, n); }

void to_8bit(std::span<const std::uint16_t> samples, std::span<std::uint8_t> out) {
  const auto run = lq::simd_pick(to_8bit_plain, to_8bit_avx2, to_8bit_avx2);
  // Chunks of 65,536 samples, each written to the same range of out, so the threads do not
  // overlap. out must be at least as long as samples.
  lq::par::for_chunks(samples.size(), 1 << 16,
                      [&](std::size_t b, std::size_t e) { run(samples.data() + b, out.data() + b, e - b); });
}

// write_photo, and with `ready` its form over rows still arriving.
std::expected<void, std::string> write_photo_with(const std::string& path, std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint16_t> pixels, std::uint8_t bits,
                                                  const PhotoMeta& meta, const RowsReadyFn* ready,
                                                  const core::WritePlacement& placement) {
  auto format = format_for(path);
  if (!format) return std::unexpected(format.error());
  // C file functions stop at a NUL, so such a path would open a different, shorter name than the
  // one whose extension was checked.
  if (path.find('\0') != std::string::npos) return std::unexpected(core::os_error_text(EINVAL));
  if (auto ok = check_writable(*format, width, height, pixels.size(), meta); !ok) return ok;

  // A JPEG goes band by band through a small 8-bit buffer that stays in the processor's cache,
  // and with `ready` a JPEG or TIFF is encoded as its rows arrive; the other cases take the
  // whole picture at once.
  const bool streamed = *format == OutFormat::Jpeg || (ready && *format == OutFormat::Tiff);
  // A PNG is encoded from the whole picture, so it waits for the last row here, before the file is
  // opened.
  if (ready && !streamed && !(*ready)(height)) return std::unexpected(detail::kIncompletePicture);
  // Streamed formats are left out because arrive converts their rows; doing both would apply the
  // transform twice.
  if (meta.colour.save_transform && !streamed) convert_chunks_parallel(pixels, *meta.colour.save_transform);
  detail::EncodeInput in;
  in.width = width;
  in.height = height;
  in.samples = pixels;
  if (meta.exif) in.exif = rebuild_exif(*meta.exif, width, height, "Lumaquill");
  const std::vector<std::uint8_t> icc = meta.colour.icc.value_or(std::vector<std::uint8_t>{});
  in.icc = icc;
  // Keeps "no profile" apart from an empty one, which the byte vector alone cannot show.
  in.has_icc = meta.colour.icc.has_value();

  lq::Bytes bytes8;
  // JPEG has 8 bits whatever the source had. PNG uses 8 when the photo came with 8, and TIFF gets
  // the 16-bit samples.
  const bool eight_bit = *format == OutFormat::Jpeg || (*format == OutFormat::Png && bits == 8);
  const std::size_t stride = std::size_t{width} * 3;
  // Rows [0, final_rows) have arrived and hold the photo's own colours.
  std::size_t final_rows = 0;
  // Makes rows up to end, exclusive, ready. With 64 rows done, a call for 128 waits for 128 and
  // converts rows 64 to 127. Asking again for finished rows does nothing, which protects them from
  // a second conversion. If the rows do not come it returns false and final_rows stays put.
  const auto arrive = [&](std::size_t end) {
    if (end <= final_rows) return true;
    if (ready && !(*ready)(end)) return false;
    const auto band = pixels.subspan(final_rows * stride, (end - final_rows) * stride);
    if (meta.colour.save_transform) convert_chunks_parallel(band, *meta.colour.save_transform);
    final_rows = end;
    return true;
  };
  std::size_t band_begin = 0, band_end = 0;  // the rows bytes8 holds
  if (streamed && *format == OutFormat::Tiff) {
    in.rows16 = arrive;
  } else if (streamed) {
    // A band of rows at a time, converted to 8 bits as it arrives.
    bytes8 = lq::Bytes(std::min<std::size_t>(height, kBandRows) * stride);
    // Returns a pointer into the band buffer, good until a row of the next band is asked for. Rows
    // must be requested in ascending order, because a band is not reloaded once passed. A height
    // of 150 gives bands of 64, 64 and 22 rows.
    in.row8 = [&](std::size_t y) -> const std::uint8_t* {
      if (y >= band_end) {
        const std::size_t end = std::min<std::size_t>(height, y + kBandRows);
        // Null tells the encoder that the rows will not arrive.
        if (!arrive(end)) return nullptr;
        to_8bit(pixels.subspan(y * stride, (end - y) * stride), bytes8);
        band_begin = y;
        band_end = end;
      }
      return bytes8.data() + (y - band_begin) * stride;
    };
  } else if (eight_bit) {
    // Runs after the save transform above, so the 8-bit values are already in the photo's own
    // colours.
    bytes8 = samples_to_8bit(pixels);
    in.bytes8 = bytes8;
  }

  auto written = core::write_file_safely(
      path,
      [&](std::FILE* file) -> std::expected<void, std::string> {
        detail::OutFile out(file);
        std::expected<void, std::string> encoded;
        switch (*format) {
          case OutFormat::Jpeg: encoded = detail::encode_jpeg(out, in); break;
          case OutFormat::Png: encoded = detail::encode_png(out, in, eight_bit); break;
          case OutFormat::Tiff: encoded = detail::encode_tiff(out, in); break;
        }
        // An error recorded on the file goes first, because it names the system's reason and the
        // encoder's own result may just be a consequence of it.
        if (out.error() != 0) return std::unexpected(core::os_error_text(out.error()));
        return encoded;
      },
      placement);
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace

// Taking the maximum means that a late or repeated smaller count cannot take back rows already
// announced. The lock is released before waking waiters, so they do not wake just to block on it.
void RowGate::publish(std::size_t rows) {
  {
    std::lock_guard guard(lock_);
    ready_ = std::max(ready_, rows);
  }
  changed_.notify_all();
}

// Ends all waits, for a producer that will deliver no more rows. Nothing here resets it.
void RowGate::stop() {
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }
  changed_.notify_all();
}

// Blocks until enough rows are published or the gate is stopped. Rows that had arrived before the
// stop still count as success, so false means stopped too early.
bool RowGate::wait(std::size_t rows) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return ready_ >= rows || stopped_; });
  return ready_ >= rows;
}

lq::Bytes samples_to_8bit(std::span<const std::uint16_t> samples) {
  lq::Bytes out(samples.size());
  to_8bit(samples, out);
  return out;
}

// Takes the samples by value, so the in-place colour conversion works on this function's own
// vector.
std::expected<void, std::string> write_photo(const std::string& path, std::uint32_t width, std::uint32_t height,
                                             std::vector<std::uint16_t> pixels, std::uint8_t bits,
                                             const PhotoMeta& meta) {
  return write_photo_with(path, width, height, pixels, bits, meta, nullptr, {});
}

// Works in the caller's buffer without a copy. If the photo has a save transform, the buffer holds
// the converted colours afterwards.
std::expected<void, std::string> write_photo_in_place(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height, std::span<std::uint16_t> pixels,
                                                      std::uint8_t bits, const PhotoMeta& meta,
                                                      const core::WritePlacement& placement) {
  return write_photo_with(path, width, height, pixels, bits, meta, nullptr, placement);
}

// ready receives a row count and returns whether that many rows are available; it may block until
// they are. pixels must already have its full size, since check_writable compares it with width
// and height at the start.
std::expected<void, std::string> write_photo_as_rows_arrive(const std::string& path, std::uint32_t width,
                                                            std::uint32_t height, std::span<std::uint16_t> pixels,
                                                            std::uint8_t bits, const PhotoMeta& meta,
                                                            const RowsReadyFn& ready) {
  return write_photo_with(path, width, height, pixels, bits, meta, &ready, {});
}

}  // namespace lq::app
