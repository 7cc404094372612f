#pragma once
// Private, sealed anonymous memory files for moving large byte blocks between the window and
// the web process. A block exists only as an open descriptor: nothing is left in the file
// system, and closing the last descriptor frees it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace lq::shell {

// Writes `size` bytes into a new sealed memfd and returns its descriptor (close-on-exec).
std::expected<int, std::string> memfd_from_bytes(const std::uint8_t* data, std::size_t size);

// Reads exactly `size` bytes of a memfd into `out`, which must hold that many. Refuses a
// file whose size is not `size` or that is not sealed against shrinking and writing.
std::expected<void, std::string> memfd_read(int fd, std::uint8_t* out, std::size_t size);

// Maps a memfd of exactly `size` (> 0) bytes, sealed as `memfd_read` wants it, copy-on-write
// and with its pages mapped at once: its bytes are read without a copy, and writing to the map
// leaves the block as it is. Unmap with munmap(map, size).
std::expected<void*, std::string> memfd_map(int fd, std::size_t size);

}  // namespace lq::shell
