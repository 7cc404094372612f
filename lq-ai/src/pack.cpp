// The model pack: index, entries, keystream and hash.
#include "lq/ai/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "lq/core/files/read.h"
#include "lq/core/files/write.h"

namespace lq::ai {
namespace {

// Four bytes without a terminating zero, so they are compared with memcmp and never used as a
// string.
constexpr char kMagic[4] = {'L', 'Q', 'P', 'K'};
constexpr std::string_view kNotAPack = "not an Lumaquill model pack";
constexpr std::string_view kDamaged = "model pack is damaged — reinstall Lumaquill";
constexpr std::string_view kShortRead = "unexpected end of file";
// A real pack's index holds a dozen entries of a few dozen bytes; one longer than this is no pack.
constexpr std::uint64_t kMaxIndexBytes = 1 << 20;
// A model is one serialised network, which its format keeps under 2 GiB.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 31;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The first value a splitmix64 generator gives for this state. Nothing is carried between calls,
// so scramble_pack_bytes can compute the word for any block directly without producing those
// before it.
std::uint64_t splitmix64_first(std::uint64_t state) {
  std::uint64_t z = state + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Put together byte by byte, so neither the machine's byte order nor the alignment of `p` matters.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The pack opened for reading through the files family: only a regular file, never waited on.
std::expected<File, std::string> open_pack(const std::filesystem::path& pack) {
  auto opened = core::open_regular_stream(pack.string());
  if (!opened) return std::unexpected(opened.error().message());
  return File(*opened);
}

// Reads exactly n bytes; the failure's text otherwise.
std::expected<void, std::string> read_exact(std::FILE* f, void* data, std::size_t n) {
  // An empty read succeeds without touching `data`, which may be null for an empty vector.
  if (n == 0) return {};
  const std::size_t got = std::fread(data, 1, n, f);
  if (got == n) return {};
  // A short read is either a device error or the end of the file, and only ferror tells them
  // apart. If errno was left at 0, EIO stands in for it.
  if (std::ferror(f)) return std::unexpected(core::os_error_text(errno ? errno : EIO));
  return std::unexpected(std::string(kShortRead));
}

// UTF-8 with every invalid sequence read as U+FFFD.
std::string repair_utf8(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    const unsigned char c = byte(i);
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    // `min` is the smallest code point that needs this length, which lets the test below refuse
    // overlong forms. Bytes that cannot start a character, such as a stray continuation byte, C0
    // or F5, leave `len` at 0.
    if (c < 0x80) len = 1, cp = c;
    else if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
    std::size_t k = 1;
    if (len > 1) {
      // Stops at the first byte that is no continuation, with k as the number of bytes that
      // belonged together. E2 82 41 stops with k = 2: those two become one U+FFFD and the 41 is
      // read afresh as "A".
      for (; k < len && i + k < in.size() && (byte(i + k) & 0xC0) == 0x80; ++k) cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // A complete sequence can still be invalid: E0 80 80 decodes to 0, below its minimum of 0x800,
    // and ED A0 80 is a surrogate. Both are replaced whole by a single U+FFFD.
    if (len == 0 || k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += "\xEF\xBF\xBD";
      i += len == 0 ? 1 : k;  // a broken sequence is replaced up to where it broke
      continue;
    }
    out.append(in.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

// 64-bit FNV-1a. The pack stores it for the plain bytes of an entry, so write_pack hashes before
// scrambling and read_pack_entry after undoing it.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// XOR with a keystream, so the same call both scrambles and restores. `position` is the offset of
// the first byte in the pack file, and it must be the same both times or the bytes come out as
// noise.
void scramble_pack_bytes(std::span<std::uint8_t> bytes, std::uint64_t position) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint64_t p = position + i;
    const std::uint64_t w = splitmix64_first((p / 8) ^ kPackSeed);
    // Starts inside a block when the position is not a multiple of 8. At position 13 the first
    // word belongs to block 1 and gives its bytes 5 to 7, then block 2 starts at byte 0.
    for (std::uint64_t k = p % 8; k < 8 && i < bytes.size(); ++k, ++i)
      bytes[i] ^= static_cast<std::uint8_t>(w >> (8 * k));
  }
}

// Expects the stream at the start of the pack. The header is the magic, the version and the count,
// four bytes each; every record is a length byte, the name, then offset, length and hash of eight
// bytes each, all little-endian. The offsets are not checked here but in read_pack_entry.
std::expected<std::vector<PackEntry>, std::string> read_pack_index(std::FILE* file) {
  std::uint8_t header[12];
  if (auto r = read_exact(file, header, sizeof header); !r) return std::unexpected(r.error());
  if (std::memcmp(header, kMagic, 4) != 0 || le32(header + 4) != kPackVersion)
    return std::unexpected(std::string(kNotAPack));
  const std::uint32_t count = le32(header + 8);
  std::vector<PackEntry> entries;  // grows with the records actually read, never by the count
  std::uint64_t index_bytes = sizeof header;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Tested before each record, and a record takes at most 1 + 255 + 24 = 280 bytes, so the index
    // can pass the limit by less than one record. A false count in the billions thus ends after
    // about 1 MiB.
    if (index_bytes > kMaxIndexBytes) return std::unexpected(std::string(kNotAPack));
    std::uint8_t len = 0;
    if (auto r = read_exact(file, &len, 1); !r) return std::unexpected(r.error());
    std::string name(len, '\0');
    if (auto r = read_exact(file, name.data(), len); !r) return std::unexpected(r.error());
    std::uint8_t numbers[24];
    if (auto r = read_exact(file, numbers, sizeof numbers); !r) return std::unexpected(r.error());
    // Names are stored repaired, so a lookup compares against the repaired form and not the bytes
    // in the file.
    entries.push_back({repair_utf8(name), le64(numbers), le64(numbers + 8), le64(numbers + 16)});
    index_bytes += 1 + len + sizeof numbers;
  }
  return entries;
}

// Names keep the order of the index, and a repeated name is listed again. Nothing but the index is
// read, so a listed entry may still fail in read_pack_entry.
std::expected<std::vector<std::string>, std::string> list_pack_entries(const std::filesystem::path& pack) {
  auto f = open_pack(pack);
  if (!f) return std::unexpected(std::move(f.error()));
  auto index = read_pack_index(f->get());
  if (!index) return std::unexpected(index.error());
  std::vector<std::string> names;
  for (auto& e : *index) names.push_back(std::move(e.name));
  return names;
}

std::expected<std::vector<std::uint8_t>, std::string> read_pack_entry(const std::filesystem::path& pack,
                                                                      std::string_view key) {
  auto opened = open_pack(pack);
  if (!opened) return std::unexpected(fmt::format("model pack: {}", opened.error()));
  const File f = std::move(*opened);
  auto index = read_pack_index(f.get());
  if (!index) return std::unexpected(index.error());
  const PackEntry* entry = nullptr;
  // The first entry wins if a name occurs twice.
  for (const auto& e : *index) {
    if (e.name == key) {
      entry = &e;
      break;
    }
  }
  if (!entry) return std::unexpected(fmt::format("model pack has no {}", key));
  // The entry must lie inside the file before anything is allocated for it.
  struct stat st {};
  if (fstat(fileno(f.get()), &st) != 0)
    return std::unexpected(fmt::format("model pack: {}", core::os_error_text(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Written as a subtraction because offset + length could wrap around. In a file of 1000 bytes,
  // offset 900 with length 2^64 - 1 would add up to 899 and pass, while 1000 - 900 = 100 refuses
  // it.
  if (entry->offset > size || entry->length > size - entry->offset)
    return std::unexpected(fmt::format("model pack: {}", kShortRead));
  if (entry->length > kMaxEntryBytes) return std::unexpected(fmt::format("model pack: {}", core::os_error_text(EFBIG)));
  // The range test comes first, so an offset that off_t cannot hold never reaches the cast.
  if (entry->offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(f.get(), static_cast<off_t>(entry->offset), SEEK_SET) != 0)
    return std::unexpected(core::os_error_text(errno ? errno : EINVAL));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(entry->length));
  if (auto r = read_exact(f.get(), data.data(), data.size()); !r)
    return std::unexpected(fmt::format("model pack: {}", r.error()));
  // The keystream is undone first, since the stored hash is that of the plain bytes.
  scramble_pack_bytes(data, entry->offset);
  if (fnv1a64(data) != entry->hash) return std::unexpected(std::string(kDamaged));
  return data;
}

// Builds the whole pack in memory, then writes it in one go, so it needs room for all models
// together. The index is left unscrambled; only the data of the items goes through the keystream.
std::expected<void, std::string> write_pack(const std::filesystem::path& out, std::span<const PackItem> items) {
  // A zero byte would end the name early in the system calls, and the pack would land under
  // another name.
  if (out.native().find('\0') != std::string::npos) return std::unexpected(std::string("invalid path"));
  if (items.size() > 0xFFFFFFFFu) return std::unexpected(std::string("too many entries"));
  // The index stands before the data and holds its offsets, so its size has to be known first. A
  // single item named "depth" gives 12 + 1 + 5 + 24 = 42, and its data starts at byte 42.
  std::uint64_t table = 12;
  for (const auto& item : items) {
    // The length is stored in one byte, so 255 is the longest name the format can hold.
    if (item.name.size() > 255) return std::unexpected(fmt::format("entry name too long: {}", item.name));
    table += 1 + item.name.size() + 24;
  }
  std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
  put32(bytes, kPackVersion);
  put32(bytes, static_cast<std::uint32_t>(items.size()));
  std::uint64_t offset = table;
  for (const auto& item : items) {
    bytes.push_back(static_cast<std::uint8_t>(item.name.size()));
    bytes.insert(bytes.end(), item.name.begin(), item.name.end());
    put64(bytes, offset);
    put64(bytes, item.data.size());
    put64(bytes, fnv1a64(item.data));
    offset += item.data.size();
  }
  for (const auto& item : items) {
    // `at` equals the offset written for this item in the index, as both loops go through the
    // items in the same order with nothing between them. The reader uses that offset as the
    // keystream position, so padding here would have to be counted above too.
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), item.data.begin(), item.data.end());
    scramble_pack_bytes(std::span(bytes).subspan(at), at);
  }
  // Through a temporary of this writer's own, flushed to disk, that takes the pack's name whole.
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = core::write_bytes_safely(out.string(), data); !written)
    return std::unexpected(fmt::format("{}: {}", out.string(), written.error().message()));
  return {};
}

}  // namespace lq::ai
