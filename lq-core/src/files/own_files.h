#pragma once
// The files that writes of this process are making now (their temporaries, and the empty
// placeholders that take a name where the file system can do no better), so that the program's
// end removes them (remove_own_temporaries) and no write makes one after it. The list's lock is
// held only to look at or change the list, never across a call on the file system: a create that
// stalls on a share holds up no other write, and not the end.
#include <sys/stat.h>

#include <expected>
#include <memory>
#include <string>

namespace lq::core {

// Whether two looks at files saw one file (device and inode).
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One new file of this process's own, noted in the list from its making until this goes.
class OwnFile {
 public:
  enum class Kind {
    Temporary,    // the end removes it while it is still the file made
    Placeholder,  // ... and still empty: once the finished file is renamed over it, never
  };
  // `name` made exclusively (O_EXCL, never through a link) for this write alone, write-only,
  // with `mode` less the umask, and noted: the system's errno when it cannot be made; ECANCELED,
  // with nothing made, once the end has begun, or when the end began while it was being made
  // (the writer then removes what it made, and it is not noted).
  static std::expected<std::unique_ptr<OwnFile>, int> make(const std::string& name, Kind kind, mode_t mode);
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;
  // Closes the descriptor (if still open) and takes the file off the list; the file stays.
  ~OwnFile();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Closes the descriptor before the file goes (a placeholder is renamed over closed).
  void close_descriptor();
  // Whether the file at the name is still the one made here.
  bool at_name() const;
  // Removes the file at the name while it is still the one made here (and, for a placeholder,
  // still empty).
  void remove_if_still_there() const;
  // Takes the file off the end's list before its writer changes what stands at its name (a
  // finished file renamed over a placeholder), so that the end never removes what the writer put
  // there: false, leaving the file to the end, once the end has begun.
  bool withdraw_from_end();

 private:
  OwnFile(int fd, std::string name, Kind kind, const struct stat& made);
  int fd_;
  std::string name_;
  Kind kind_;
  struct stat made_;
};

// Whether the program's end has begun (remove_own_temporaries) for this thread's writes (never for
// the end's own, EndsOwnWrites): a write that finds its own file gone since then fails as cancelled.
bool own_files_ended();
// Whether a write may start now on this thread: not after remove_own_temporaries, nor after
// stop_new_writes, unless the thread writes for the end (EndsOwnWrites).
bool new_write_allowed();

// One write of this process, counted from its start until it ends (finished, failed, or withdrawn
// once the end began), so that the program's end waits for the writes under way
// (wait_for_own_writes) before the process leaves.
class WriteUnderWay {
 public:
  // `path`: the file the write makes, named by what the end tells it waits for.
  explicit WriteUnderWay(const std::string& path);
  ~WriteUnderWay();
  WriteUnderWay(const WriteUnderWay&) = delete;
  WriteUnderWay& operator=(const WriteUnderWay&) = delete;

 private:
  std::string name_;
};

}  // namespace lq::core
