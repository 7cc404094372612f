// The list of the files that writes of this process are making now, and the program's end that
// removes them. A file is noted only once it is made, so that the end never removes a name that
// another process made after this one's create failed; one made after the end began is removed by
// its own writer, which then fails. Between the list's lock and the file system no call waits on
// another: the lock is held only over the list itself.
#include "own_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lq/core/files/write.h"
#include "lq/core/files/under_way.h"

namespace lq::core {
namespace {

// What the end needs of a noted file, copied out of it: its writer may forget it meanwhile.
struct Noted {
  std::string name;
  OwnFile::Kind kind;
  struct stat made;
};

// Never destroyed: a writer may still be at work while the process ends.
struct OwnFiles {
  std::mutex lock;
  std::map<const OwnFile*, Noted> noted;
  bool ended = false;
  bool new_writes = true;  // until stop_new_writes
  UnderWay writes;         // writes started and not yet ended (WriteUnderWay)
};

OwnFiles& own_files() {
  static auto* own = new OwnFiles;
  return *own;
}

// Removes `file` from its name while the name is still at the file made (and, for a placeholder,
// that file is still empty: a finished file renamed over it is never removed).
void remove_if_made(const Noted& file) {
  struct stat now {};
  if (::lstat(file.name.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !same_file(file.made, now)) return;
  if (file.kind == OwnFile::Kind::Placeholder && now.st_size != 0) return;
  ::unlink(file.name.c_str());
}

// The end's own writes (its answer to a host's job, which may come after the end's removal when a
// job was opened as the end began) are made as before the end: their files are noted, and the
// end's last removal takes what they leave.
thread_local bool t_ends_own_writes = false;

// Whether the end has begun, for the writes of this thread.
bool ended_here(const OwnFiles& own) { return own.ended && !t_ends_own_writes; }

// Notes `file`: false, noting nothing, once the end has begun.
bool note(const OwnFile* file, Noted noted) {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  if (ended_here(own)) return false;
  own.noted.emplace(file, std::move(noted));
  return true;
}

void forget(const OwnFile* file) {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  own.noted.erase(file);
}

// Forgets `file` unless the end has begun: false then, the file left to the end.
bool forget_before_end(const OwnFile* file) {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  if (ended_here(own)) return false;
  own.noted.erase(file);
  return true;
}

}  // namespace

std::expected<std::unique_ptr<OwnFile>, int> OwnFile::make(const std::string& name, Kind kind, mode_t mode) {
  // No write starts after the end: nothing is made once it has begun.
  if (own_files_ended()) return std::unexpected(ECANCELED);
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return std::unexpected(error);
  }
  std::unique_ptr<OwnFile> file(new OwnFile(fd, name, kind, made));
  // The end began while the file was being made: it did not see it, so it goes here.
  if (!note(file.get(), Noted{name, kind, made})) {
    file->remove_if_still_there();
    return std::unexpected(ECANCELED);
  }
  return file;
}

OwnFile::OwnFile(int fd, std::string name, Kind kind, const struct stat& made)
    : fd_(fd), name_(std::move(name)), kind_(kind), made_(made) {}

OwnFile::~OwnFile() {
  close_descriptor();
  forget(this);
}

void OwnFile::close_descriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool OwnFile::at_name() const {
  struct stat now {};
  return ::lstat(name_.c_str(), &now) == 0 && same_file(made_, now);
}

void OwnFile::remove_if_still_there() const { remove_if_made(Noted{name_, kind_, made_}); }

bool OwnFile::withdraw_from_end() { return forget_before_end(this); }

bool own_files_ended() {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  return ended_here(own);
}

bool new_write_allowed() {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  return t_ends_own_writes || (!own.ended && own.new_writes);
}

void stop_new_writes() {
  OwnFiles& own = own_files();
  std::lock_guard held(own.lock);
  own.new_writes = false;
}

EndsOwnWrites::EndsOwnWrites() { t_ends_own_writes = true; }
EndsOwnWrites::~EndsOwnWrites() { t_ends_own_writes = false; }

WriteUnderWay::WriteUnderWay(const std::string& path) : name_(std::filesystem::path(path).filename().string()) {
  own_files().writes.begin(name_);
}

WriteUnderWay::~WriteUnderWay() { own_files().writes.end(name_); }

bool wait_for_own_writes(std::chrono::steady_clock::time_point deadline) {
  return own_files().writes.wait_for_none(deadline);
}

std::vector<std::string> own_writes_named() { return own_files().writes.names(); }

void remove_own_temporaries() {
  std::vector<Noted> made;
  {
    OwnFiles& own = own_files();
    std::lock_guard held(own.lock);
    own.ended = true;
    own.new_writes = false;
    for (auto& [file, noted] : own.noted) made.push_back(std::move(noted));
    own.noted.clear();
  }
  // Outside the lock: a removal that stalls on a share holds up no writer.
  for (const Noted& file : made) remove_if_made(file);
}

}  // namespace lq::core
