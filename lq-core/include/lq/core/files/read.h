#pragma once
// Files the program reads for the user: only a regular file is opened (never waiting on a pipe or
// a device), and at most the caller's cap is read.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "lq/core/files/os_error.h"

namespace lq::core {

// Reading files. Only a regular file is read: the path is opened without waiting (a pipe that
// has the name is never waited on, a terminal never becomes this process's own), then a folder
// is refused with the system's "Is a directory", anything else that is not a regular file with
// "Not a regular file". NUL bytes in the path are refused. The cap is the caller's.
struct ReadError {
  enum class Kind {
    Open,        // the system refused to open the file (its text: "No such file or directory", ...)
    Read,        // a read failed once the file was open
    NotRegular,  // a folder, a pipe, a device
    TooLarge,    // more bytes than the cap ("File too large")
  };
  Kind kind;
  std::string text;
};
// The whole file; TooLarge when it holds more than `max_bytes`, by the size it tells or while it
// is read (a file that grows, or tells no size, as many of /proc do).
std::expected<std::string, ReadError> read_file(const std::string& path, std::uint64_t max_bytes);
// The first `max_bytes` bytes of the file (all of a shorter one).
std::expected<std::string, ReadError> read_file_head(const std::string& path, std::uint64_t max_bytes);
// The last `max_bytes` bytes of the file by the size it tells (all of a shorter one); `cut` when
// bytes before them were left out.
struct FileTail {
  std::string bytes;
  bool cut = false;
};
std::expected<FileTail, ReadError> read_file_tail(const std::string& path, std::uint64_t max_bytes);

// A regular file opened for reading: a folder gives the system's "Is a directory", anything
// else that is not a regular file (a pipe, a device) "Not a regular file", at once and without
// opening it to wait for a writer.
std::expected<int, std::string> open_regular_file(const std::string& path);
// open_regular_file as a buffered stream.
std::expected<std::FILE*, std::string> open_regular_stream(const std::string& path);

}  // namespace lq::core
