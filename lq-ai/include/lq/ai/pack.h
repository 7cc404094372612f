#pragma once
// The model pack "lumaquill.pak": scrambled model entries, each checked by a 64-bit FNV-1a hash.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lq::ai {

inline constexpr std::string_view kPackFileName = "lumaquill.pak";
// The scrambling seed shared by every pack and its reader.
inline constexpr std::uint64_t kPackSeed = 0x6C756D617175696CULL;
inline constexpr std::uint32_t kPackVersion = 1;

struct PackEntry {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t hash = 0;
  bool operator==(const PackEntry&) const = default;
};

// FNV-1a, 64 bits, one byte at a time.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);
// XORs bytes that lie at absolute file position `position` onwards with the keystream; the same
// call scrambles and descrambles.
void scramble_pack_bytes(std::span<std::uint8_t> bytes, std::uint64_t position);

// The header and entry table of a pack read from its start; a table longer than any real
// pack's (1 MiB) is refused as no pack.
std::expected<std::vector<PackEntry>, std::string> read_pack_index(std::FILE* file);
// The pack is opened only when it is a regular file, never waited on: a pipe or a device gives
// "Not a regular file", a folder "Is a directory".
// The entry names in file order.
std::expected<std::vector<std::string>, std::string> list_pack_entries(const std::filesystem::path& pack);
// The plain bytes of the first entry named `key`; an entry larger than any model (2 GiB) gives
// "model pack: File too large" before anything is allocated for it.
std::expected<std::vector<std::uint8_t>, std::string> read_pack_entry(const std::filesystem::path& pack,
                                                                      std::string_view key);

// One model to pack.
struct PackItem {
  std::string name;
  std::vector<std::uint8_t> data;
};
// Writes a pack of the items in order (entry table first, then the data back to back), through a
// temporary name beside `out`.
std::expected<void, std::string> write_pack(const std::filesystem::path& out, std::span<const PackItem> items);

}  // namespace lq::ai
