#pragma once
// Private, sealed anonymous memory files for moving large byte blocks between the window and
// the web process. A block exists only as an open descriptor: nothing is left in the file
// system, and closing the last descriptor frees it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace lq::shell {

// Writes `size` bytes into a new sealed memfd and returns its descriptor (close-on-exec): into a
// block made ahead for that size when there is one.
std::expected<int, std::string> memfd_from_bytes(const std::uint8_t* data, std::size_t size);

// Blocks from this size on (up to the largest preview's 27 MB) can be made ahead.
inline constexpr std::size_t kSpareBlockBytes = std::size_t{1} << 20;

// Makes a block of `size` bytes ahead, on a thread of its own, for the next `memfd_from_bytes`
// of that size: a preview's reply follows the last one's size, and writing into memory taken
// beforehand costs less than into a block made for the reply (docs/speed-preview-window.md).
// Other sizes are left alone; the blocks of the last two sizes are kept.
void memfd_make_spare(std::size_t size);

// Reads exactly `size` bytes of a memfd into `out`, which must hold that many. Refuses a
// file whose size is not `size` or that is not sealed against shrinking and writing.
std::expected<void, std::string> memfd_read(int fd, std::uint8_t* out, std::size_t size);

// Maps a memfd of exactly `size` (> 0) bytes, sealed as `memfd_read` wants it, copy-on-write
// and with its pages mapped at once: its bytes are read without a copy, and writing to the map
// leaves the block as it is. Unmap with munmap(map, size).
std::expected<void*, std::string> memfd_map(int fd, std::size_t size);

}  // namespace lq::shell
