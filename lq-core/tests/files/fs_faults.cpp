// The calls of fs_faults.h, defined in the test program itself so that the code under test calls
// them; each forwards to the C library's own (dlsym RTLD_NEXT) unless a fault is set.
#include "fs_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

namespace {

// Gates only the recording of flushes in fsync; the faults below have values or armed flags of
// their own.
std::atomic<bool> g_active{false};
std::atomic<int> g_rename_error{0}, g_link_error{0}, g_fsync_error{0}, g_flock_error{0};
std::atomic<bool> g_locks_unseen{false};
std::atomic<long> g_name_max{0};
// The armed flags are atomics so that a call with no fault set passes without taking g_lock. The
// names, bytes and hooks beside them belong to g_lock, and a call that finds a flag set takes the
// lock before it compares a name.
std::atomic<bool> g_take_armed{false};
// Not recursive, so hooks are moved or copied out under it and run after it is released; a hook
// that makes a wrapped call would otherwise block on its own thread.
std::mutex g_lock;
std::vector<lq::core::test::Flush> g_flushes;
std::string g_take_path, g_take_bytes;
std::function<void(const std::string&)> g_flush_hook;
std::atomic<bool> g_rename_armed{false};
std::map<std::string, std::function<int()>> g_rename_hooks;  // by the name a call gives
std::atomic<bool> g_open_armed{false};
std::string g_open_path;
// g_open_times counts the failures still to come.
int g_open_error = 0, g_open_times = 0;
std::atomic<bool> g_opened_armed{false};
std::string g_opened_path;
bool g_opened_after = false;
std::function<void()> g_opened_hook;
std::atomic<bool> g_stat_armed{false};
std::string g_stat_path, g_stat_as;
std::atomic<bool> g_look_armed{false}, g_removed_unseen{false};
std::atomic<int> g_removed_error{ENOENT};
std::string g_look_path;
std::function<void()> g_look_hook;
std::atomic<bool> g_name_look_armed{false};
std::string g_name_look_path;
std::function<void()> g_name_look_hook;
std::atomic<bool> g_change_armed{false};
std::function<int(const lq::core::test::FileChange&)> g_change_hook;
// The stall: its own lock, so that a stalled call holds up no other fault.
std::atomic<bool> g_stall_armed{false};
std::mutex g_stall_lock;
// Carries both events of the stall, a call starting to wait and the release; each waiter tells
// them apart by its own predicate.
std::condition_variable g_stall_moved;
lq::core::test::FileChange::Kind g_stall_kind{};
std::string g_stall_part;
bool g_stall_after = false;
int g_stalled = 0;

// RTLD_NEXT finds the next definition of the name after this program's own, which is what keeps a
// wrapper from calling itself. Callers keep the pointer in a static local, so the lookup happens
// once per wrapper.
template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// Reports a failure the way the C calls do: -1 with errno set.
int fail_with(int error) {
  errno = error;
  return -1;
}

// The name the file `fd` has now.
std::string name_of(int fd) {
  // readlink writes no terminating zero, so the string is built from the returned length. A failed
  // readlink gives an empty name. For a removed file Linux adds " (deleted)" to the link's text,
  // so the result then no longer equals the path the file was opened by.
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The fstat here is the wrapper defined below, which may take g_lock itself, so the size is read
// before the lock is taken. When fstat fails, the size stays at -1.
void record_flush(int fd) {
  lq::core::test::Flush f;
  f.path = name_of(fd);
  struct stat st {};
  if (::fstat(fd, &st) == 0) f.size = st.st_size;
  std::lock_guard guard(g_lock);
  g_flushes.push_back(std::move(f));
}

// The hook of before_rename when a call is about to give a file the name `to`: its answer (0 when
// none is armed for that name).
int run_rename_hook(const char* to) {
  std::function<int()> hook;
  if (g_rename_armed.load()) {
    std::lock_guard guard(g_lock);
    if (const auto at = g_rename_hooks.find(to); at != g_rename_hooks.end()) {
      // Moved out and erased before it runs, which makes it once only: a rename to the same name
      // from inside the hook finds no hook any more.
      hook = std::move(at->second);
      g_rename_hooks.erase(at);
      // Stays set while hooks for other names still wait.
      g_rename_armed = !g_rename_hooks.empty();
    }
  }
  // Outside the lock: the hook may rename files of its own.
  return hook ? hook() : 0;
}

// The hook of on_change for a call about to change a folder: its answer (0 when none is set).
int run_change_hook(lq::core::test::FileChange::Kind kind, std::string path) {
  if (!g_change_armed.load()) return 0;
  std::function<int(const lq::core::test::FileChange&)> hook;
  {
    std::lock_guard guard(g_lock);
    // Copied, not moved, since it serves later calls too; the copy also stays alive if on_change
    // replaces the hook while it runs. Changes the hook makes itself come back through here and
    // call it again.
    hook = g_change_hook;
  }
  // Outside the lock: the hook may change files of its own.
  return hook ? hook(lq::core::test::FileChange{kind, std::move(path)}) : 0;
}

using ChangeKind = lq::core::test::FileChange::Kind;

// Waits while the stall is armed for a call of `kind` about `path`, `after` the call or before it.
void stall_if_asked(ChangeKind kind, const char* path, bool after) {
  // A first look without the lock; the flag is read again under it, as the stall may have been
  // released in between.
  if (!g_stall_armed.load()) return;
  std::unique_lock guard(g_stall_lock);
  // The part may stand anywhere in the path, and an empty part matches every path.
  if (!g_stall_armed.load() || g_stall_kind != kind || g_stall_after != after ||
      std::string_view(path).find(g_stall_part) == std::string_view::npos)
    return;
  // Counted and announced before waiting, so that a test blocked in stalled() wakes up. The wait
  // gives up g_stall_lock while it sleeps, which lets stalled() read the count and
  // release_stalled() clear the flag.
  ++g_stalled;
  g_stall_moved.notify_all();
  g_stall_moved.wait(guard, [] { return !g_stall_armed.load(); });
  --g_stalled;
}

// The real call `call`, stalled before or after as asked; errno kept from the call.
template <class Call>
int stalled_call(ChangeKind kind, const char* path, Call call) {
  stall_if_asked(kind, path, false);
  const int result = call();
  // Not a test for 0, because open succeeds with a descriptor such as 5. A failed call is never
  // held afterwards.
  if (result >= 0) {
    const int error = errno;
    stall_if_asked(kind, path, true);
    errno = error;
  }
  return result;
}

}  // namespace

extern "C" int renameat2(int old_folder, const char* old_name, int new_folder, const char* new_name,
                         unsigned int flags) noexcept {
  static const auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // A name relative to another folder descriptor could not be compared with the path given to
  // before_rename, so only names resolved from the working directory are looked up.
  if (new_folder == AT_FDCWD)
    if (const int e = run_rename_hook(new_name); e != 0) return fail_with(e);
  if (const int e = run_change_hook(ChangeKind::Name, new_name); e != 0) return fail_with(e);
  // Only the no-replace form is refused; a renameat2 without that flag goes on. The hooks above
  // have run by then, so they see a refused call as well.
  if ((flags & RENAME_NOREPLACE) != 0)
    if (const int e = g_rename_error.load(); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Name, new_name,
                      [&] { return next(old_folder, old_name, new_folder, new_name, flags); });
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto next = real<int (*)(const char*, const char*)>("rename");
  if (const int e = run_rename_hook(to); e != 0) return fail_with(e);
  if (const int e = run_change_hook(ChangeKind::Name, to); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Name, to, [&] { return next(from, to); });
}

extern "C" int open(const char* path, int flags, ...) {
  static const auto next = real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  // The caller passes a mode only with these flags, and reading an argument that was not passed is
  // undefined. O_TMPFILE consists of several bits, one of them shared with O_DIRECTORY, hence the
  // comparison with the whole mask.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (g_open_armed.load()) {
    std::lock_guard guard(g_lock);
    if (g_open_armed.load() && g_open_path == path) {
      // With times = 2 the first open leaves 1 and fails, the second leaves 0, disarms and still
      // fails, and the third goes through.
      if (--g_open_times == 0) g_open_armed = false;
      return fail_with(g_open_error);
    }
  }
  // Reached only when fail_open did not answer, so an open failed there is not reported as a
  // change.
  if ((flags & O_CREAT) != 0)
    if (const int e = run_change_hook(ChangeKind::Create, path); e != 0) return fail_with(e);
  std::function<void()> hook;
  bool after = false;
  if (g_opened_armed.load()) {
    std::lock_guard guard(g_lock);
    if (g_opened_armed.load() && g_opened_path == path) {
      // Disarmed before the hook runs, so the hook can open the same path without starting itself
      // again.
      g_opened_armed = false;
      hook = std::move(g_opened_hook);
      after = g_opened_after;
    }
  }
  // Outside the lock: the hook may open and remove files of its own.
  if (hook && !after) hook();
  const auto call = [&] { return next(path, flags, mode); };
  const int fd = (flags & O_CREAT) != 0 ? stalled_call(ChangeKind::Create, path, call) : call();
  // With `after` the hook runs only if the open succeeded, and errno is put back so that the
  // caller sees nothing of the hook's own calls.
  if (hook && after && fd >= 0) {
    const int error = errno;
    hook();
    errno = error;
  }
  return fd;
}

extern "C" int stat(const char* path, struct stat* st) noexcept {
  static const auto next = real<int (*)(const char*, struct stat*)>("stat");
  if (g_stat_armed.load()) {
    std::unique_lock guard(g_lock);
    if (g_stat_armed.load() && g_stat_path == path) {
      // Copied so that the real call runs without g_lock and a later stat_as cannot change the
      // name under it.
      const std::string as = g_stat_as;
      guard.unlock();
      return next(as.c_str(), st);
    }
  }
  return next(path, st);
}

namespace {

// The name a stale look at `path` (a name, or the name of a descriptor's file) answers for, as
// stat_as set it; empty when the look goes to the file system.
std::string stale_as(const std::string& path) {
  if (!g_stat_armed.load() || path.empty()) return {};
  std::lock_guard guard(g_lock);
  return g_stat_armed.load() && g_stat_path == path ? g_stat_as : std::string();
}

}  // namespace

namespace {

// The hook of after_name_look for a look at `path` just made.
void run_name_look_hook(const char* path) {
  if (!g_name_look_armed.load()) return;
  std::function<void()> hook;
  {
    std::lock_guard guard(g_lock);
    if (g_name_look_path != path) return;
    hook = g_name_look_hook;
  }
  // Outside the lock: the hook may look at and change files of its own.
  if (hook) hook();
}

}  // namespace

extern "C" int lstat(const char* path, struct stat* st) noexcept {
  static const auto next = real<int (*)(const char*, struct stat*)>("lstat");
  // A stale answer returns here, so the hook of after_name_look does not run for it.
  if (const std::string as = stale_as(path); !as.empty()) return next(as.c_str(), st);
  const int result = next(path, st);
  // The hook may make calls that set errno, while the caller must find the value its own lstat
  // left.
  const int error = errno;
  run_name_look_hook(path);
  errno = error;
  return result;
}

extern "C" int statx(int folder, const char* __restrict path, int flags, unsigned int mask,
                     struct statx* __restrict st) noexcept {
  static const auto next = real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  if (g_stat_armed.load() && (flags & AT_STATX_SYNC_TYPE) != AT_STATX_FORCE_SYNC) {
    // With AT_EMPTY_PATH and an empty path, statx looks at the descriptor itself, so the name
    // comes from /proc. A path relative to some other folder gives an empty name, which stale_as
    // answers with nothing, and the real call is made.
    const bool of_descriptor = (flags & AT_EMPTY_PATH) != 0 && path[0] == '\0';
    const std::string looked = of_descriptor ? name_of(folder) : folder == AT_FDCWD ? std::string(path) : std::string();
    // The substitute is looked up by name from the working directory, so AT_EMPTY_PATH is dropped
    // from the flags.
    if (const std::string as = stale_as(looked); !as.empty())
      return next(AT_FDCWD, as.c_str(), flags & ~AT_EMPTY_PATH, mask, st);
  }
  return next(folder, path, flags, mask, st);
}

extern "C" int unlink(const char* path) noexcept {
  static const auto next = real<int (*)(const char*)>("unlink");
  if (const int e = run_change_hook(ChangeKind::Remove, path); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Remove, path, [&] { return next(path); });
}

extern "C" int unlinkat(int folder, const char* path, int flags) noexcept {
  static const auto next = real<int (*)(int, const char*, int)>("unlinkat");
  // Spares the readlink behind name_of when neither a hook nor a stall needs the full name.
  if (!g_change_armed.load() && !g_stall_armed.load()) return next(folder, path, flags);
  // An absolute path ignores the folder descriptor. Otherwise "b" in a descriptor of /tmp/a
  // becomes "/tmp/a/b"; the real call still gets the caller's own arguments.
  const std::string named = folder == AT_FDCWD || path[0] == '/' ? path : name_of(folder) + "/" + path;
  if (const int e = run_change_hook(ChangeKind::Remove, named); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Remove, named.c_str(), [&] { return next(folder, path, flags); });
}

extern "C" int remove(const char* path) noexcept {
  static const auto next = real<int (*)(const char*)>("remove");
  if (const int e = run_change_hook(ChangeKind::Remove, path); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Remove, path, [&] { return next(path); });
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto next = real<int (*)(const char*, const char*)>("link");
  if (const int e = run_rename_hook(to); e != 0) return fail_with(e);
  if (const int e = run_change_hook(ChangeKind::Name, to); e != 0) return fail_with(e);
  // Checked after both hooks, so a test sees the attempt even when links are refused.
  if (const int e = g_link_error.load(); e != 0) return fail_with(e);
  return stalled_call(ChangeKind::Name, to, [&] { return next(from, to); });
}

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  // Recorded before the hook and the error, so a flush that is made to fail still appears in
  // flushes().
  if (g_active.load()) record_flush(fd);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard guard(g_lock);
    hook = g_flush_hook;
  }
  // Runs without g_lock, so a hook that pauses this writer does not hold up the faults of other
  // threads.
  if (hook) hook(name_of(fd));
  if (const int e = g_fsync_error.load(); e != 0) return fail_with(e);
  return next(fd);
}

extern "C" int flock(int fd, int operation) noexcept {
  static const auto next = real<int (*)(int, int)>("flock");
  // Wins over a flock error when both are set.
  if (g_locks_unseen.load()) return 0;
  if (const int e = g_flock_error.load(); e != 0) return fail_with(e);
  return next(fd, operation);
}

extern "C" long pathconf(const char* path, int name) noexcept {
  static const auto next = real<long (*)(const char*, int)>("pathconf");
  if (name == _PC_NAME_MAX)
    if (const long n = g_name_max.load(); n != 0) return n;
  return next(path, name);
}

namespace {

// The hook of on_look when the file `fd` is about to be looked at.
void run_look_hook(int fd) {
  if (!g_look_armed.load()) return;
  std::function<void()> hook;
  {
    std::lock_guard guard(g_lock);
    // name_of may run under g_lock because it uses only readlink, which is not wrapped here.
    if (!g_look_armed.load() || name_of(fd) != g_look_path) return;
    g_look_armed = false;
    hook = std::move(g_look_hook);
  }
  // Set before the hook runs, so that looks made during the hook already fail for a file without a
  // name.
  g_removed_unseen = true;
  // Outside the lock: the hook may read and remove files of its own.
  if (hook) hook();
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) noexcept {
  static const auto next = real<int (*)(int, struct stat*)>("fstat");
  // Comes before the real look, so that a hook removing the file shows in this same call: the link
  // count is then 0 and the call fails with the error given to on_look.
  run_look_hook(fd);
  if (g_stat_armed.load())
    if (const std::string as = stale_as(name_of(fd)); !as.empty()) return stat(as.c_str(), st);
  const int result = next(fd, st);
  if (result == 0 && st->st_nlink == 0 && g_removed_unseen.load()) return fail_with(g_removed_error.load());
  // The attributes in `st` were read before the swap: the caller gets those of its own file, while
  // the name already belongs to another one.
  if (g_take_armed.load()) {
    std::lock_guard guard(g_lock);
    if (g_take_armed.load() && name_of(fd) == g_take_path) {
      g_take_armed = false;
      ::unlink(g_take_path.c_str());
      // The "x" makes the creation exclusive, so a file that appeared at the name since the unlink
      // is left as it is.
      if (std::FILE* f = std::fopen(g_take_path.c_str(), "wbx")) {
        std::fwrite(g_take_bytes.data(), 1, g_take_bytes.size(), f);
        std::fclose(f);
      }
    }
  }
  return result;
}

namespace lq::core::test {

// The settings are global to the program, and the destructor resets them all, so two of these
// objects must not overlap. Flushes left from an earlier object are dropped here.
FileSystemFaults::FileSystemFaults(Errors errors) {
  {
    std::lock_guard guard(g_lock);
    g_flushes.clear();
  }
  g_rename_error = errors.rename_noreplace;
  g_link_error = errors.link;
  g_fsync_error = errors.fsync;
  g_name_max = errors.name_max;
  g_flock_error = errors.flock;
  g_locks_unseen = errors.locks_unseen;
  g_active = true;
}

FileSystemFaults::~FileSystemFaults() {
  // Threads waiting in a stall are let go first; the destructor does not wait for their calls to
  // finish.
  release_stalled();
  g_active = false;
  g_rename_error = 0;
  g_link_error = 0;
  g_fsync_error = 0;
  g_name_max = 0;
  g_flock_error = 0;
  g_locks_unseen = false;
  g_take_armed = false;
  g_rename_armed = false;
  g_open_armed = false;
  g_opened_armed = false;
  g_stat_armed = false;
  g_change_armed = false;
  g_look_armed = false;
  g_removed_unseen = false;
  g_removed_error = ENOENT;
  g_name_look_armed = false;
  // The hooks are cleared under the lock, because calls on other threads copy or move them under
  // it.
  std::lock_guard guard(g_lock);
  g_look_hook = nullptr;
  g_name_look_hook = nullptr;
  g_opened_hook = nullptr;
  g_flush_hook = nullptr;
  g_change_hook = nullptr;
  g_rename_hooks.clear();
}

void FileSystemFaults::take_when_looked_at(const std::string& path, const std::string& bytes) {
  std::lock_guard guard(g_lock);
  g_take_path = path;
  g_take_bytes = bytes;
  g_take_armed = true;
}

void FileSystemFaults::on_flush(std::function<void(const std::string& path)> hook) {
  std::lock_guard guard(g_lock);
  g_flush_hook = std::move(hook);
}

void FileSystemFaults::before_rename(const std::string& to, std::function<int()> hook) {
  std::lock_guard guard(g_lock);
  // A second hook for the same name replaces the first.
  g_rename_hooks[to] = std::move(hook);
  g_rename_armed = true;
}

void FileSystemFaults::fail_open(const std::string& path, int error, int times) {
  std::lock_guard guard(g_lock);
  g_open_path = path;
  g_open_error = error;
  g_open_times = times;
  // A count of zero or less disarms the fault.
  g_open_armed = times > 0;
}

void FileSystemFaults::on_open(const std::string& path, std::function<void()> hook, bool after) {
  std::lock_guard guard(g_lock);
  g_opened_path = path;
  g_opened_hook = std::move(hook);
  g_opened_after = after;
  // An empty hook disarms it, so passing nullptr takes back a hook that has not run yet.
  g_opened_armed = static_cast<bool>(g_opened_hook);
}

void FileSystemFaults::stat_as(const std::string& path, const std::string& as) {
  std::lock_guard guard(g_lock);
  g_stat_path = path;
  g_stat_as = as;
  g_stat_armed = true;
}

void FileSystemFaults::on_change(std::function<int(const FileChange&)> hook) {
  std::lock_guard guard(g_lock);
  g_change_hook = std::move(hook);
  g_change_armed = static_cast<bool>(g_change_hook);
}

void FileSystemFaults::stall(FileChange::Kind kind, const std::string& part, bool after) {
  // Only the stall's own lock is taken. Setting a new stall replaces the conditions for calls
  // still to come, while calls already waiting stay until the release.
  std::lock_guard guard(g_stall_lock);
  g_stall_kind = kind;
  g_stall_part = part;
  g_stall_after = after;
  g_stall_armed = true;
}

bool FileSystemFaults::stalled(int count, std::chrono::seconds limit) const {
  std::unique_lock guard(g_stall_lock);
  // Returns at once when enough calls are already waiting, and false when the limit passes first.
  // More calls than `count` satisfy it too.
  return g_stall_moved.wait_for(guard, limit, [&] { return g_stalled >= count; });
}

void FileSystemFaults::release_stalled() {
  std::lock_guard guard(g_stall_lock);
  // Cleared under the lock, so a call that has just tested the flag and is about to sleep cannot
  // miss the notification.
  g_stall_armed = false;
  g_stall_moved.notify_all();
}

std::vector<Flush> FileSystemFaults::flushes() const {
  std::lock_guard guard(g_lock);
  // Returns a copy made under the lock, so the caller can go through it while other threads go on
  // flushing.
  return g_flushes;
}

void FileSystemFaults::on_look(const std::string& path, std::function<void()> hook, int error) {
  std::lock_guard guard(g_lock);
  g_look_path = path;
  g_look_hook = std::move(hook);
  // Has no effect yet: fstat uses this error only once the hook has run and set g_removed_unseen.
  g_removed_error = error;
  g_look_armed = static_cast<bool>(g_look_hook);
}

void FileSystemFaults::after_name_look(const std::string& path, std::function<void()> hook) {
  std::lock_guard guard(g_lock);
  g_name_look_path = path;
  g_name_look_hook = std::move(hook);
  // Unlike the hooks of on_open and on_look, this one stays armed after it runs.
  g_name_look_armed = static_cast<bool>(g_name_look_hook);
}

}  // namespace lq::core::test
