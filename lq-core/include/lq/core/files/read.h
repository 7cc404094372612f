#pragma once
// Files the program reads for the user: only a regular file is opened (never waiting on a pipe or
// a device), and at most the caller's cap is read.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "lq/core/files/error.h"

namespace lq::core {

// Reading files. Only a regular file is read: the path is opened without waiting (a pipe that
// has the name is never waited on, a terminal never becomes this process's own), then a folder
// is refused with the system's "Is a directory" (NotRegular), anything else that is not a regular
// file with "Not a regular file". NUL bytes in the path are refused ("Invalid argument", Open).
// The cap is the caller's. A read's error is never named: its message is the text alone.
// The whole file; TooLarge when it holds more than `max_bytes`, by the size it tells or while it
// is read (a file that grows, or tells no size, as many of /proc do).
std::expected<std::string, FileError> read_file(const std::string& path, std::uint64_t max_bytes);
// The first `max_bytes` bytes of the file (all of a shorter one).
std::expected<std::string, FileError> read_file_head(const std::string& path, std::uint64_t max_bytes);
// The last `max_bytes` bytes of the file by the size it tells (all of a shorter one); `cut` when
// bytes before them were left out.
struct FileTail {
  std::string bytes;
  bool cut = false;
};
std::expected<FileTail, FileError> read_file_tail(const std::string& path, std::uint64_t max_bytes);

// A regular file opened for reading: a folder gives the system's "Is a directory", anything
// else that is not a regular file (a pipe, a device) "Not a regular file", at once and without
// opening it to wait for a writer.
std::expected<int, FileError> open_regular_file(const std::string& path);
// open_regular_file as a buffered stream.
std::expected<std::FILE*, FileError> open_regular_stream(const std::string& path);

}  // namespace lq::core
