#pragma once
// File system calls of a test program that a test can make answer as other file systems do: a
// no-replace rename refused, hard links refused (as many network shares and phone or camera
// mounts refuse them), a flush to disk that fails. Flushes to disk are recorded meanwhile.
// Outside a FileSystemFaults the calls go straight to the C library.
#include <string>
#include <vector>

namespace lq::app::test {

// One fsync: the name its file had then (read from /proc/self/fd) and the file's size.
struct Flush {
  std::string path;
  long long size = -1;
};

class FileSystemFaults {
 public:
  struct Errors {
    int rename_noreplace = 0;  // errno of renameat2 with RENAME_NOREPLACE, 0: the real call
    int link = 0;              // errno of link
    int fsync = 0;             // errno of fsync
  };
  explicit FileSystemFaults(Errors errors);
  ~FileSystemFaults();
  FileSystemFaults(const FileSystemFaults&) = delete;
  FileSystemFaults& operator=(const FileSystemFaults&) = delete;
  // The flushes since this object was made.
  std::vector<Flush> flushes() const;
};

}  // namespace lq::app::test
