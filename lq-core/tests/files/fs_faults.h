#pragma once
// File system calls of a test program that a test can make answer as other file systems do: a
// no-replace rename refused, hard links refused (as many network shares and phone or camera
// mounts refuse them), a flush to disk that fails, a folder's name limit (FAT and exFAT tell 1530),
// another writer taking a name just made, locks that fail (ENOLCK, as on NFS without a lock
// manager) or that every taker gets (as locks taken on another computer of a shared folder go
// unseen), something happening just before a rename, opens of a name failing (as on a shared
// folder whose other computer removed a file this computer still knows), something happening as
// a name is opened, a look at a name answered from a stale cache, a create or a rename that
// stalls (as on a share that stops answering) until the test lets it go. Flushes to disk are
// recorded meanwhile, a test may pause a writer at its flush, and it may see (and stop) every call
// that changes a folder. Outside a FileSystemFaults the calls go straight to the C library.
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lq::core::test {

// A call that changes a folder: a file made (open with O_CREAT, whether or not the file was there
// already), a name given (rename, renameat2, link) or a name removed (unlink, unlinkat, remove).
struct FileChange {
  enum class Kind { Create, Name, Remove };
  Kind kind;
  // The name made, given or removed as the caller names it; one relative to a folder descriptor
  // (unlinkat) is given with that folder's path in front.
  std::string path;
};

// One fsync: the name its file had then (read from /proc/self/fd) and the file's size.
struct Flush {
  std::string path;
  long long size = -1;
};

class FileSystemFaults {
 public:
  struct Errors {
    int rename_noreplace = 0;   // errno of renameat2 with RENAME_NOREPLACE, 0: the real call
    int link = 0;               // errno of link
    int fsync = 0;              // errno of fsync
    long name_max = 0;          // what pathconf answers for _PC_NAME_MAX, 0: the real call
    int flock = 0;              // errno of flock
    bool locks_unseen = false;  // every flock succeeds at once, locking nothing
  };
  explicit FileSystemFaults(Errors errors);
  ~FileSystemFaults();
  FileSystemFaults(const FileSystemFaults&) = delete;
  FileSystemFaults& operator=(const FileSystemFaults&) = delete;
  // The flushes since this object was made.
  std::vector<Flush> flushes() const;
  // Once the file just made at `path` is looked at through its descriptor (fstat), another
  // writer replaces it with a file of its own holding `bytes`; once only.
  void take_when_looked_at(const std::string& path, const std::string& bytes);
  // `hook` runs at each fsync, on the writer's thread before the flush, with the file's name.
  void on_flush(std::function<void(const std::string& path)> hook);
  // Once a call that gives a file the name `to` (rename, renameat2 or link) is asked for, runs
  // `hook` first, in the calling thread; a non-zero answer fails the call with that errno, zero
  // lets it go on. Once only; hooks for several names may wait at once.
  void before_rename(const std::string& to, std::function<int()> hook);
  // The next `times` opens (open(2)) of `path`, as the caller names it, fail with `error`.
  void fail_open(const std::string& path, int error, int times);
  // Once `path`, as the caller names it, is opened (open(2)) the next time, runs `hook` in the
  // calling thread: before the call, or with `after` once the call has opened it (the caller then
  // holds the file, whatever becomes of its name). Once only; one such hook at a time.
  void on_open(const std::string& path, std::function<void()> hook, bool after = false);
  // While this object lasts, a look at `path` answers as one at `as` does: a second mount of a
  // shared folder that still knows a removed file by its inode number, which a new file at `as` has
  // taken. The looks answered from that cache: by name (stat, lstat, statx), and through a
  // descriptor of a file opened at `path` since (fstat, statx), as a network client's cached
  // attributes of the name's file answer; a look that asks the file system itself
  // (statx with AT_STATX_FORCE_SYNC) and an open pass it by.
  void stat_as(const std::string& path, const std::string& as);
  // Once a descriptor of the file named `path` is looked at (fstat) the next time, `hook` runs
  // first, in the calling thread (once only): a reader on another computer of a network folder.
  // From then on, while this object lasts, a file that no name holds any more answers every look
  // through a descriptor with `error`: ENOENT, or ESTALE, as such a folder's files do once removed
  // on the other side, or another failure (EIO) that tells nothing of where the file is.
  void on_look(const std::string& path, std::function<void()> hook, int error = ENOENT);
  // After every look at the name `path` (lstat), `hook` runs in the calling thread, while this
  // object lasts: a test stops a thread between a look and what it does next.
  void after_name_look(const std::string& path, std::function<void()> hook);
  // `hook` runs before every call that changes a folder, in the calling thread, while this object
  // lasts (or until replaced); a non-zero answer fails the call with that errno.
  void on_change(std::function<int(const FileChange&)> hook);
  // While this object lasts, every call of `kind` (a file made: open with O_CREAT; a name given:
  // rename, renameat2, link; or a name removed: unlink, unlinkat, remove) for a name holding
  // `part`, as the caller names it, waits in the calling thread until release_stalled(): before the
  // call itself (a refusal set above answers first, at once), or with `after` once the call has
  // succeeded. One such stall at a time.
  void stall(FileChange::Kind kind, const std::string& part, bool after = false);
  // Whether `count` calls are waiting in the stall, waited for at most `limit`.
  bool stalled(int count, std::chrono::seconds limit) const;
  // Lets every stalled call go on, and every later one pass (also when this object goes).
  void release_stalled();
};

}  // namespace lq::core::test
