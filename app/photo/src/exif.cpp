// The EXIF block: reading the three directories from a block or a TIFF file, the Software
// text, and rebuilding and encoding the block for a saved file. Every offset and length is
// checked in 64-bit arithmetic before it is used.
#include "lq/app/exif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "exif_layout.h"
#include "lq/core/files/read.h"
#include "text.h"

namespace lq::app {
namespace {

// The count field is 16 bits wide, so a file can claim up to 65535 entries. The cap keeps a
// directory's table at 6144 bytes at most, and entries past it are ignored.
constexpr std::size_t kMaxEntries = 512;
// The limit applies to one value. read_ifd drops an entry above it and keeps the rest of the
// directory.
constexpr std::uint64_t kMaxValueBytes = 65536;

// Random access to the data a header and its directories are read from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads n bytes at offset; the caller has checked that they lie inside size().
  virtual bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) = 0;

  // On false, `out` may already be resized without holding the data, so callers use it only after
  // true.
  bool read_checked(std::uint64_t offset, std::uint64_t n, std::vector<std::uint8_t>& out) {
    // The offset is tested first so that the subtraction cannot wrap. Adding offset and n instead
    // could overflow and let a bad range pass.
    if (offset > size() || n > size() - offset) return false;
    out.resize(static_cast<std::size_t>(n));
    // An empty range succeeds without calling read, since data() of an empty vector may be null.
    return n == 0 || read(offset, static_cast<std::size_t>(n), out.data());
  }
};

// Holds a view and not a copy, so the bytes must outlive the source. The range is checked only in
// read_checked.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> d) : data_(d) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) override {
    std::memcpy(out, data_.data() + offset, n);
    return true;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Borrows the stream: the caller closes it, and each read moves its position. The size is fixed at
// construction, so a file that shrinks later shows up as a short fread and gives false.
class FileSource final : public ByteSource {
 public:
  FileSource(std::FILE* f, std::uint64_t size) : f_(f), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, std::uint8_t* out) override {
    // off_t is signed, so a larger offset would turn negative in the cast below.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, n, f_) == n;
  }

 private:
  std::FILE* f_;
  std::uint64_t size_;
};

struct Order {
  bool big = false;
  std::uint16_t u16(const std::uint8_t* p) const {
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    // Each byte is widened before the shift: a uint8_t promotes to int, where a top byte of 0x80
    // or more shifted by 24 would not fit.
    return big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
               : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }
};

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Element width for turning a big-endian value into little-endian order; 1 leaves it as is.
std::size_t swap_unit(std::uint16_t kind) {
  switch (kind) {
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13:
    case 5:
    case 10: return 4;
    case 12: return 8;
    default: return 1;
  }
}

// Reverses each element in place, so kind 3 with the bytes 00 01 00 02 becomes 01 00 02 00. Every
// ExifEntry made here holds little-endian bytes, and the later readers and the encoder rely on
// that.
void to_little_endian(std::vector<std::uint8_t>& value, std::uint16_t kind) {
  const std::size_t unit = swap_unit(kind);
  if (unit == 1) return;
  for (std::size_t i = 0; i + unit <= value.size(); i += unit)
    std::reverse(value.begin() + i, value.begin() + i + unit);
}

// A directory whose count or table lies outside the source gives an empty list. A single bad entry
// is skipped and the others are kept, in file order and with any duplicates.
std::vector<ExifEntry> read_ifd(ByteSource& src, const Order& order, std::uint64_t offset) {
  std::vector<ExifEntry> out;
  std::vector<std::uint8_t> head;
  if (!src.read_checked(offset, 2, head)) return out;
  const std::size_t count = std::min<std::size_t>(order.u16(head.data()), kMaxEntries);
  std::vector<std::uint8_t> table;
  if (!src.read_checked(offset + 2, std::uint64_t{count} * 12, table)) return out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = table.data() + i * 12;
    ExifEntry entry;
    entry.tag = order.u16(e);
    entry.kind = order.u16(e + 2);
    entry.count = order.u32(e + 4);
    const std::uint32_t unit = exif_type_size(entry.kind);
    if (unit == 0) continue;
    // Multiplied in 64 bits: a count of 536870912 with 8-byte elements is 2^32, which would wrap
    // to 0 in 32 bits and pass as an empty value.
    const std::uint64_t size = std::uint64_t{entry.count} * unit;
    if (size > kMaxValueBytes) continue;
    // The entry's last four bytes hold the value itself when it fits, otherwise its offset. Two
    // elements of kind 3 take 4 bytes and sit inline; three take 6 and are read from the offset.
    if (size > 4) {
      if (!src.read_checked(order.u32(e + 8), size, entry.value)) continue;
    } else {
      // Short values are left-aligned in the field in either byte order, so the first `size` bytes
      // are the right ones. This must come before the swap below.
      entry.value.assign(e + 8, e + 8 + size);
    }
    if (order.big) to_little_endian(entry.value, entry.kind);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<ExifEntry> read_pointed_ifd(ByteSource& src, const Order& order, const std::vector<ExifEntry>& ifd0,
                                        std::uint16_t pointer_tag) {
  auto it = std::find_if(ifd0.begin(), ifd0.end(), [&](const ExifEntry& e) { return e.tag == pointer_tag; });
  // The size test matters because an entry with a count of 0 is kept with an empty value.
  if (it == ifd0.end() || (it->kind != 4 && it->kind != 13) || it->value.size() < 4) return {};
  // Read as little-endian whatever the file's order, because read_ifd has already converted the
  // value.
  return read_ifd(src, order, le32(it->value.data()));
}

std::optional<ExifBlock> read_block(ByteSource& src) {
  std::vector<std::uint8_t> header;
  if (!src.read_checked(0, 8, header)) return std::nullopt;
  Order order;
  if (header[0] == 'I' && header[1] == 'I') order.big = false;
  else if (header[0] == 'M' && header[1] == 'M') order.big = true;
  else return std::nullopt;
  if (order.u16(header.data() + 2) != 42) return std::nullopt;
  ExifBlock block;
  block.ifd0 = read_ifd(src, order, order.u32(header.data() + 4));
  block.exif = read_pointed_ifd(src, order, block.ifd0, kTagExifPointer);
  block.gps = read_pointed_ifd(src, order, block.ifd0, kTagGpsPointer);
  // Pointers alone do not count as content: a block with nothing but pointers to empty or
  // unreadable directories is reported as no EXIF at all.
  const bool own_entries = std::any_of(block.ifd0.begin(), block.ifd0.end(), [](const ExifEntry& e) {
    return e.tag != kTagExifPointer && e.tag != kTagGpsPointer;
  });
  if (!own_entries && block.exif.empty() && block.gps.empty()) return std::nullopt;
  return block;
}

// The value has only two bytes; append_directory fills the rest of the four-byte field with zeros.
ExifEntry short_entry(std::uint16_t tag, std::uint16_t value) {
  return {tag, 3, 1, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}};
}

ExifEntry long_entry(std::uint16_t tag, std::uint32_t value) {
  return {tag,
          4,
          1,
          {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

// The stable sort keeps equal tags in their earlier order and unique keeps the first of them, so
// the entry added first wins.
void sort_and_dedupe(std::vector<ExifEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const ExifEntry& a, const ExifEntry& b) { return a.tag == b.tag; }),
                entries.end());
}

// An allow list: rebuild_exif drops any other IFD0 tag. The directory pointers are left out
// because encode_exif makes new ones for the new layout.
bool kept_in_ifd0(std::uint16_t tag) {
  switch (tag) {
    case 270:
    case 271:
    case 272:
    case 282:
    case 283:
    case 296:
    case 306:
    case 315:
    case 18246:
    case 18249:
    case 33432:
    case 40091:
    case 40092:
    case 40093:
    case 40094:
    case 40095: return true;
    default: return false;
  }
}

std::uint64_t padded(std::size_t n) { return n + (n & 1); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

namespace detail {

// Leaves out the 2-byte count and the 4-byte next-directory offset, so callers add 6. Two entries
// with values of 2 and 7 bytes give 24 + 8 = 32.
std::uint64_t directory_size(const std::vector<ExifEntry>& entries) {
  std::uint64_t size = 12 * std::uint64_t{entries.size()};
  for (const auto& e : entries)
    if (e.value.size() > 4) size += padded(e.value.size());
  return size;
}

void append_directory(std::vector<std::uint8_t>& out, const std::vector<ExifEntry>& entries, std::uint64_t base) {
  const std::uint64_t start = base + out.size();
  // The value area starts after the count, the table and the next-directory offset. With base 0, 8
  // bytes already in `out` and 3 entries, that is 8 + 2 + 36 + 4 = 50.
  std::uint64_t value_at = start + 2 + 12 * std::uint64_t{entries.size()} + 4;
  put16(out, static_cast<std::uint16_t>(entries.size()));
  for (const auto& e : entries) {
    put16(out, e.tag);
    put16(out, e.kind);
    put32(out, e.count);
    if (e.value.size() > 4) {
      put32(out, static_cast<std::uint32_t>(value_at));
      value_at += padded(e.value.size());
    } else {
      out.insert(out.end(), e.value.begin(), e.value.end());
      out.insert(out.end(), 4 - e.value.size(), 0);
    }
  }
  put32(out, 0);
  // Must visit the same entries in the same order and with the same padding as the loop above, or
  // the offsets written there point at the wrong values.
  for (const auto& e : entries) {
    if (e.value.size() <= 4) continue;
    out.insert(out.end(), e.value.begin(), e.value.end());
    if (e.value.size() & 1) out.push_back(0);
  }
}

}  // namespace detail

std::uint32_t exif_type_size(std::uint16_t kind) {
  switch (kind) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    // Zero marks an unknown kind, whose length cannot be worked out; read_ifd skips such entries.
    default: return 0;
  }
}

std::optional<ExifBlock> parse_exif(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Offsets in the block count from the byte-order mark, so the prefix has to go before the source
  // is made.
  if (bytes.size() >= 6 && std::memcmp(bytes.data(), prefix, 6) == 0) bytes = bytes.subspan(6);
  SpanSource src(bytes);
  return read_block(src);
}

// Expects the TIFF header at the very start of the file, wherever the stream stands now. The
// stream stays open and its position changes.
std::optional<ExifBlock> extract_exif(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return std::nullopt;
  FileSource src(file, static_cast<std::uint64_t>(st.st_size));
  return read_block(src);
}

std::optional<ExifBlock> extract_exif(const std::string& path) {
  auto opened = core::open_regular_stream(path);
  if (!opened) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(*opened, &std::fclose);
  return extract_exif(f.get());
}

std::optional<std::string> exif_software(const ExifBlock& block) {
  auto it = std::find_if(block.ifd0.begin(), block.ifd0.end(),
                         [](const ExifEntry& e) { return e.tag == kTagSoftware && e.kind == 2; });
  if (it == block.ifd0.end()) return std::nullopt;
  // The stored text may end in several NULs or none. They are removed before trimming, since they
  // would hide trailing spaces; text with nothing left counts as absent.
  std::string text = detail::utf8_lossy(it->value);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  text = std::string(trim(text));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint16_t> exif_orientation(const ExifBlock& block) {
  auto it = std::find_if(block.ifd0.begin(), block.ifd0.end(),
                         [](const ExifEntry& e) { return e.tag == kTagOrientation; });
  if (it == block.ifd0.end() || it->kind != 3 || it->value.size() < 2) return std::nullopt;
  // The low byte comes first in both byte orders, as read_ifd has normalised the value. The number
  // is returned as stored, without a range check.
  return static_cast<std::uint16_t>(it->value[0] | it->value[1] << 8);
}

ExifBlock rebuild_exif(const ExifBlock& block, std::uint32_t width, std::uint32_t height, const std::string& software) {
  ExifBlock out;
  for (const auto& e : block.ifd0)
    if (kept_in_ifd0(e.tag)) out.ifd0.push_back(e);
  out.ifd0.push_back(short_entry(kTagOrientation, 1));
  // The count includes the closing NUL pushed below: a 5-letter text has a count of 6 and so goes
  // to the value area.
  ExifEntry sw{kTagSoftware, 2, static_cast<std::uint32_t>(software.size() + 1), {}};
  sw.value.assign(software.begin(), software.end());
  sw.value.push_back(0);
  out.ifd0.push_back(std::move(sw));

  for (const auto& e : block.exif) {
    // The first two tags are written anew below with the saved size. An entry of kind 13 holds an
    // offset into the source block, which means nothing in the rebuilt one.
    if (e.tag == 40962 || e.tag == 40963 || e.tag == 40965 || e.tag == 37500 || e.kind == 13) continue;
    out.exif.push_back(e);
  }
  // The dimensions alone do not bring a directory into being: if nothing was kept, it stays empty
  // and encode_exif writes no pointer to it.
  if (!out.exif.empty()) {
    out.exif.push_back(long_entry(40962, width));
    out.exif.push_back(long_entry(40963, height));
  }
  for (const auto& e : block.gps)
    if (e.kind != 13) out.gps.push_back(e);

  sort_and_dedupe(out.ifd0);
  sort_and_dedupe(out.exif);
  sort_and_dedupe(out.gps);
  return out;
}

std::vector<std::uint8_t> encode_exif(const ExifBlock& block) {
  std::vector<ExifEntry> ifd0 = block.ifd0;
  // Placeholders; their values are filled in once the sizes are known.
  if (!block.exif.empty()) ifd0.push_back(long_entry(kTagExifPointer, 0));
  if (!block.gps.empty()) ifd0.push_back(long_entry(kTagGpsPointer, 0));
  // TIFF wants entries in ascending tag order, and the pointers were appended at the end.
  std::stable_sort(ifd0.begin(), ifd0.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });

  const std::uint64_t ifd0_size = detail::directory_size(ifd0);
  // 14 is the 8-byte header plus the 6 bytes directory_size leaves out. Four IFD0 entries with one
  // 6-byte value give 48 + 6 = 54, so the next directory starts at 68.
  const std::uint64_t exif_at = ifd0_size + 14;
  // Continuing that example, an Exif directory of three inline entries takes 36 + 6 bytes, which
  // puts GPS at 110. Both positions hold only while the directories are appended below in this
  // order.
  const std::uint64_t gps_at = block.exif.empty() ? exif_at : exif_at + detail::directory_size(block.exif) + 6;
  // Replacing a placeholder leaves the sizes unchanged, since a long entry is always 4 inline
  // bytes.
  for (auto& e : ifd0) {
    if (e.kind != 4 || e.count != 1) continue;
    if (e.tag == kTagExifPointer && !block.exif.empty())
      e = long_entry(kTagExifPointer, static_cast<std::uint32_t>(exif_at));
    else if (e.tag == kTagGpsPointer && !block.gps.empty())
      e = long_entry(kTagGpsPointer, static_cast<std::uint32_t>(gps_at));
  }

  std::vector<std::uint8_t> out = {'I', 'I'};
  put16(out, 42);
  put32(out, 8);
  if (!ifd0.empty()) detail::append_directory(out, ifd0, 0);
  if (!block.exif.empty()) detail::append_directory(out, block.exif, 0);
  if (!block.gps.empty()) detail::append_directory(out, block.gps, 0);
  return out;
}

}  // namespace lq::app
