/*
 * Writes the photo as an uncompressed 16-bit RGB TIFF and reads the app's TIFF back into the same
 * layout of three samples per pixel. The writer puts out a fixed little-endian header, an optional
 * colour profile and one strip of samples, passing them to a sink piece by piece. The reader
 * accepts either byte order, 8 or 16 bits, several strips and a fourth sample, which it drops. It
 * checks each offset against the file length before reading there, and the image size must match
 * what the caller asks for.
 */
#include "lq/psfilter/job_tiff.h"

#include <algorithm>
#include <optional>

namespace lq::psfilter {
namespace {

// Field types of the TIFF standard: SHORT has two bytes, LONG four, and UNDEFINED holds raw bytes.
constexpr std::uint16_t kShort = 3, kLong = 4, kUndefined = 7;

void append_u16_le(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Numbers of the result file in its byte order.
struct Reader {
  std::span<const std::uint8_t> f;
  bool big_endian = false;
  // Does not check bounds. Callers make sure beforehand that both bytes, or all four for u32, lie
  // inside the file.
  std::uint32_t u16(std::uint64_t at) const {
    return big_endian ? (std::uint32_t{f[at]} << 8) | f[at + 1] : f[at] | (std::uint32_t{f[at + 1]} << 8);
  }
  std::uint32_t u32(std::uint64_t at) const {
    return big_endian ? (std::uint32_t{f[at]} << 24) | (std::uint32_t{f[at + 1]} << 16) |
                            (std::uint32_t{f[at + 2]} << 8) | f[at + 3]
                      : f[at] | (std::uint32_t{f[at + 1]} << 8) | (std::uint32_t{f[at + 2]} << 16) |
                            (std::uint32_t{f[at + 3]} << 24);
  }
};

}  // namespace

void append_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void write_ifd_entry(std::string& out, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::uint32_t value) {
  append_u16_le(out, tag);
  append_u16_le(out, type);
  append_u32_le(out, count);
  // TIFF puts a single SHORT into the first two bytes of the four-byte value field. Anything else
  // written here is either a LONG or an offset to data elsewhere, and fills the field.
  if (type == kShort && count == 1) {
    append_u16_le(out, static_cast<std::uint16_t>(value));
    append_u16_le(out, 0);
  } else {
    append_u32_le(out, value);
  }
}

// The order in the file is header, directory, bit depths, profile, samples. Returns false for an
// empty image or one too large for the format's 32-bit offsets.
bool build_job_tiff_header(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> profile,
                           std::string& out) {
  if (width < 1 || height < 1) return false;
  const std::uint64_t L = profile.size();
  // Each factor is below 2^32 here only when the product can pass the test; guard the product.
  if (static_cast<std::uint64_t>(width) > 0xFFFFFFFFull || static_cast<std::uint64_t>(height) > 0xFFFFFFFFull)
    return false;
  // Counts pixels, in spite of its name; the six bytes for three 16-bit samples are multiplied in
  // where they are needed.
  const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // The first test keeps the product small enough that the multiplication by 6 cannot wrap. The
  // 4096 bytes leave room for the header and the padding.
  if (pixel_bytes > 0xFFFFFFFFull || pixel_bytes * 6 + L + 4096 > 0xFFFFFFFFull) return false;
  const std::uint32_t N = L > 0 ? 11 : 10;
  // Offset of the bit depths, right behind the directory. Without a profile that is 8 bytes of
  // header, 2 for the count, 10 entries of 12 and 4 for the next directory: 134. An eleventh entry
  // makes it 146.
  const std::uint32_t B = L > 0 ? 146 : 134;
  const std::uint32_t H = L > 0 ? 152 : 140;
  // The samples start at an even offset: a profile of 3 bytes ends at 155, so they begin at 156.
  const std::uint32_t P = L > 0 ? static_cast<std::uint32_t>((152 + L + 1) / 2 * 2) : 140;
  const auto W = static_cast<std::uint32_t>(width), Ht = static_cast<std::uint32_t>(height);
  out.clear();
  out += "II";
  append_u16_le(out, 42);
  append_u32_le(out, 8);
  append_u16_le(out, static_cast<std::uint16_t>(N));
  // TIFF wants the entries in ascending order of their tags, so a new one has to go in at its
  // place. N, B and H must change with it.
  write_ifd_entry(out, 256, kLong, 1, W);
  write_ifd_entry(out, 257, kLong, 1, Ht);
  // Three SHORTs take six bytes and do not fit the value field, so the entry holds their offset.
  write_ifd_entry(out, 258, kShort, 3, B);
  write_ifd_entry(out, 259, kShort, 1, 1);
  write_ifd_entry(out, 262, kShort, 1, 2);
  // The whole image is one strip: it starts at P, and the rows per strip below equal the height.
  write_ifd_entry(out, 273, kLong, 1, P);
  write_ifd_entry(out, 277, kShort, 1, 3);
  write_ifd_entry(out, 278, kLong, 1, Ht);
  write_ifd_entry(out, 279, kLong, 1, static_cast<std::uint32_t>(pixel_bytes * 6));
  write_ifd_entry(out, 284, kShort, 1, 1);
  if (L > 0) write_ifd_entry(out, 34675, kUndefined, static_cast<std::uint32_t>(L), 152);
  append_u32_le(out, 0);
  for (int i = 0; i < 3; ++i) append_u16_le(out, 16);
  out.resize(H, '\0');
  out.append(reinterpret_cast<const char*>(profile.data()), profile.size());
  // Adds the zero byte that fills the gap after a profile of odd length.
  out.resize(P, '\0');
  return true;
}

bool write_job_tiff(const std::function<bool(const char*, std::size_t)>& sink, std::int64_t width, std::int64_t height,
                    std::span<const std::uint16_t> pixels, std::span<const std::uint8_t> profile) {
  std::string header;
  if (!build_job_tiff_header(width, height, profile, header)) return false;
  // Checked before the first call of the sink, so a wrong buffer size does not leave a
  // half-written file behind.
  if (pixels.size() != static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3) return false;
  if (!sink(header.data(), header.size())) return false;
  // The samples go out little-endian in pieces of 1 MiB, never as a second whole copy.
  constexpr std::size_t kPiece = 1 << 19;
  std::string chunk;
  chunk.reserve(kPiece * 2);
  for (std::size_t at = 0; at < pixels.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, pixels.size() - at);
    chunk.clear();
    for (std::size_t i = 0; i < n; ++i) append_u16_le(chunk, pixels[at + i]);
    if (!sink(chunk.data(), chunk.size())) return false;
  }
  return true;
}

// Fills out with 16-bit RGB samples and returns true only when each row was read. On false the
// caller must not use out, as it may already be partly filled.
bool read_result_tiff(std::span<const std::uint8_t> file, std::int64_t width, std::int64_t height,
                      std::vector<std::uint16_t>& out) {
  const std::uint64_t len = file.size();
  if (len < 8 || width < 1 || height < 1) return false;
  Reader rd{file};
  if (file[0] == 'I' && file[1] == 'I') rd.big_endian = false;
  else if (file[0] == 'M' && file[1] == 'M') rd.big_endian = true;
  else return false;
  if (rd.u16(2) != 42) return false;
  const std::uint64_t ifd = rd.u32(4);
  // The entry count itself has to lie inside the file before it can be read.
  if (ifd + 2 > len) return false;
  const std::uint64_t entries = rd.u16(ifd);
  // The 6 stands for the two bytes of the count and the four of the next directory's offset, on
  // top of 12 per entry.
  if (ifd + 12 * entries + 6 > len) return false;

  // Values that hold when a tag is absent. Width, height and bits start at 0 and so fail the check
  // below if the file does not give them; no rows per strip means one strip for the whole image.
  std::uint32_t w = 0, h = 0, bits = 0, compression = 1, spp = 1, rows_per_strip = 0xFFFFFFFFu, planar = 1;
  std::optional<std::vector<std::uint32_t>> offsets, counts;
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::uint64_t at = ifd + 2 + 12 * e;
    const std::uint32_t tag = rd.u16(at), type = rd.u16(at + 2), count = rd.u32(at + 4);
    // Entries of other types are skipped, not refused, as files may carry tags that do not matter
    // here. The limit on the count bounds what a list of strips can allocate.
    if ((type != kShort && type != kLong) || count == 0 || count > 16'777'216) continue;
    const std::uint64_t size = type == kShort ? 2 : 4;
    const std::uint64_t bytes = std::uint64_t{count} * size;
    // Values of up to four bytes stand in the entry itself, longer ones at the offset it holds:
    // two SHORTs are inline, three are not.
    const std::uint64_t from = bytes <= 4 ? at + 8 : rd.u32(at + 8);
    if (from + bytes > len) return false;
    auto value = [&](std::uint64_t i) { return type == kShort ? rd.u16(from + i * 2) : rd.u32(from + i * 4); };
    auto all = [&] {
      std::vector<std::uint32_t> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = value(i);
      return v;
    };
    switch (tag) {
      case 256: w = value(0); break;
      case 257: h = value(0); break;
      // Only the first sample's depth is looked at; it is applied to all samples.
      case 258: bits = value(0); break;
      case 259: compression = value(0); break;
      case 277: spp = value(0); break;
      case 278: rows_per_strip = value(0); break;
      case 284: planar = value(0); break;
      case 273: offsets = all(); break;
      case 279: counts = all(); break;
      default: break;
    }
  }
  // Width and height must equal the caller's, since the write-back indexes the pixels by its own
  // size. The strip byte counts are compared in number only; the sizes themselves follow from the
  // rows.
  if (w != width || h != height || compression != 1 || planar != 1 || (spp != 3 && spp != 4) ||
      (bits != 8 && bits != 16) || !offsets || offsets->empty() || !counts || counts->size() != offsets->size() ||
      rows_per_strip == 0)
    return false;

  const std::uint64_t W = w, Hh = h;
  out.assign(W * Hh * 3, 0);
  const std::uint64_t sample_bytes = bits / 8;
  const std::uint64_t b = sample_bytes * spp;
  std::uint64_t row = 0;
  for (const std::uint32_t offset : *offsets) {
    if (row >= Hh) break;
    // The last strip may be short: 1000 rows in strips of 300 give 300, 300, 300 and 100.
    const std::uint64_t rows = std::min<std::uint64_t>({rows_per_strip, Hh, Hh - row});
    // Tests the whole strip at once, so the sample loop below needs no checks of its own.
    if (std::uint64_t{offset} + rows * W * b > len) return false;
    std::uint64_t src = offset;
    std::uint16_t* dst = out.data() + row * W * 3;
    // Steps by all samples of a pixel while the inner loop copies three, which is how a fourth one
    // is left out.
    for (std::uint64_t p = 0; p < rows * W; ++p, src += b) {
      for (std::uint64_t c = 0; c < 3; ++c) {
        // Multiplying an 8-bit sample by 257 spreads it over the full range: 0 stays 0, 128
        // becomes 32896 and 255 becomes 65535.
        const std::uint64_t s = src + c * sample_bytes;
        *dst++ = static_cast<std::uint16_t>(bits == 8 ? file[s] * 257u : rd.u16(s));
      }
    }
    row += rows;
  }
  // False when the strips ran out before the last row; the rows not reached are still zero.
  return row == Hh;
}

}  // namespace lq::psfilter
