#pragma once
// Files the program writes for the user: a write goes through a temporary of the writer's own
// beside the target that takes the final name only once it is whole and on disk.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lq/core/files/error.h"

namespace lq::core {

// How a finished temporary takes its final name (write_file_safely).
struct WritePlacement {
  // A failed rename onto the target is named in the error's message ("Could not write {target}:
  // {system text}") rather than given as the system's text alone.
  bool name_target = false;
  // When set, the finished temporary is handed to `place`, which gives it its final name itself
  // (take_free_name, to take a name that replaces nothing, or a rename onto the target once the
  // caller knows that its file may go there), instead of being renamed over the target. On an
  // error of `place` (its own text) the temporary is removed.
  std::function<std::expected<void, std::string>(const std::string& temporary)> place;
  // When set, runs once the finished temporary is whole, on disk and still this writer's, just
  // before it takes its name (before `place`): the last moment to decide that it must not. On an
  // error (its own text) the temporary is removed and the target left alone.
  std::function<std::expected<void, std::string>()> before_naming;
};

// The writers' lock of a target whose readers know a fixed name beside it: an empty file that no
// data goes through, locked (flock) by the one writer whose turn it is until its own file has the
// target's name, then removed by it. The data goes through a unique temporary named after the
// lock ("{stem}.lq-writing.{unique}.{ext}" of the lock's name).
struct LockFile {
  std::string name;
  // Whether the finished temporary is flushed to disk before it takes the target's name.
  bool durable = true;
  // Whether a writer waits for the lock (at most the lock deadline) while another writer holds
  // it; a write that is only a hint (a progress report) gives up at once instead.
  bool wait = true;
};
// The name of the writers' lock of `target`: "{target}.{suffix}" ("settings.json.writing").
std::string lock_name(const std::string& target, std::string_view suffix = "writing");

// A temporary name beside `path`: "{stem}.lq-writing.{unique}.{ext}" (the extension empty when
// none), so that writers of one target at once never share a temporary. The stem is shortened,
// never inside a UTF-8 sequence, so that the name has at most `name_max` bytes (the extension too
// when even an empty stem would not do).
std::string writing_name(const std::string& path, std::string_view unique, std::size_t name_max = 255);
// Whether the file name is one of the temporaries that writing_name makes (it holds
// ".lq-writing."): never a file of the user's or a record of the program's own.
bool is_writing_temporary(std::string_view file_name);
namespace detail {
// Where the unique parts of temporary names come from; returns the source it replaces (none
// restores the random one). Tests make names meet with it.
using UniquePartSource = std::string (*)();
UniquePartSource replace_unique_part_source(UniquePartSource source);
// How long a writer of a fixed-name file waits for the lock, or for the name of a removed lock file
// to be known again (5 seconds unless replaced); returns the deadline it replaces. Tests shorten it.
std::chrono::milliseconds replace_lock_deadline(std::chrono::milliseconds deadline);
}  // namespace detail
// Runs `write` on a fresh temporary beside `path`, flushes it to disk and renames it onto `path`
// (or hands it to `placement.place`); on any failure the temporary is removed and `path` left
// alone. A file it renames over keeps its permission bits; the file handed to `placement.place`
// has those of a new file (0666 less the umask), even where `place` renames it over a file with
// other bits. NUL bytes in the path are refused. The temporary fits the folder's name limit and
// stays locked (flock) until it has its final name; temporaries of the same target that no writer
// holds any more and that have not changed for an hour (a killed writer's) are removed first, and
// no other temporary is ever removed or renamed.
// Only the writer's own file is renamed (its device and inode checked at the name first), and the
// write succeeds only once that file was put at `path`. A temporary that vanished or was replaced
// before its rename (taken by a writer on another machine) fails the write (Lost, named: "Could
// not write {path}: {system text}"). Every error is about `path`; the text of `write` or of
// `placement.place` is kept as it is (Write).
std::expected<void, FileError> write_file_safely(
    const std::string& path, const std::function<std::expected<void, std::string>(std::FILE*)>& write,
    const WritePlacement& placement = {});
// write_file_safely of `bytes`.
std::expected<void, FileError> write_bytes_safely(const std::string& path, std::string_view bytes,
                                                  const WritePlacement& placement = {});
// write_bytes_safely holding the writers' lock `lock`: a file left at its name by a killed writer
// is taken as the lock; a live writer is waited for, at most the lock deadline (not at all when
// `lock.wait` is false), then the write fails (Busy, named: "Could not write {path}: another
// save of this file has not finished"). A lock that cannot be opened fails the write the same
// way, with the system's text; one whose name cannot be opened because it was removed (on a
// shared folder, this computer may still know the name of a lock that another computer's writer
// removed, for a second or more), unless its folder is gone, or because another computer made it
// in the same instant (where the file system makes it exclusively: EEXIST), is opened again after
// short pauses until the lock deadline (not at all when `lock.wait` is false). Where locks do not
// work (flock failing, or a lock taken on another computer of a shared folder) writers stop taking
// turns, and each still puts only its own whole file at `path`. A `placement.place` runs while this
// writer holds the lock, so that other writers of the target wait for it.
std::expected<void, FileError> write_bytes_safely(const std::string& path, std::string_view bytes, const LockFile& lock,
                                                  const WritePlacement& placement = {});
// Removes what writers of `path` that were killed left beside it, once the file is final and no
// more writes of it are wanted: its temporaries and, with `lock`, that lock file and the
// temporaries named after it, each only while no writer holds it locked, however new. Where locks
// fail (flock refused) nothing is removed.
void remove_leftovers(const std::string& path, const std::string& lock = {});
// Removes the temporaries that writes of this process are making now, and the empty placeholders
// that take_free_name makes, each while it is still the file made (a placeholder: and still empty,
// so that a finished file renamed over it stays), and makes every later write fail before it takes
// a lock file or makes a file (the system's text for ECANCELED): for the program's end, so that no
// temporary outlives it. It waits for no write: a write whose create had not returned as the end
// began removes what it made once it returns, and fails the same way. A write whose temporary goes
// fails, and its target is left as it was.
void remove_own_temporaries();
// Makes every write started from now on fail before it takes a lock file or makes a file (the
// system's text for ECANCELED), except the writes of a thread that answers for the program's end
// (EndsOwnWrites); the writes under way go on: for the program's end, so that no write starts
// after it.
void stop_new_writes();
// While it lives, the writes of this thread are the program's end's own (its answer to a host's
// job): stop_new_writes and remove_own_temporaries let them start, and the end's last removal
// takes what they leave.
class EndsOwnWrites {
 public:
  EndsOwnWrites();
  ~EndsOwnWrites();
  EndsOwnWrites(const EndsOwnWrites&) = delete;
  EndsOwnWrites& operator=(const EndsOwnWrites&) = delete;
};
// Waits until no write of this process is under way (each one finished, failed, or withdrew what
// it made after remove_own_temporaries), at most until `deadline`: false when one still is, such
// as a write whose call on a share does not return. The program's end leaves only after this.
bool wait_for_own_writes(std::chrono::steady_clock::time_point deadline);
// The file names (no folder) of the writes of this process under way now, each once (for what
// the end tells it waits for).
std::vector<std::string> own_writes_named();
// The longest file name in bytes that `folder` takes: what the file system tells, at most 255
// (FAT and exFAT tell 1530, counting bytes of UTF-16 units); 255 when it does not tell.
std::size_t folder_name_limit(const std::string& folder);
// `path` with " ({number})" after its stem ("a/b (2).tif"; "a/b (2)" without an extension), the
// stem (and, should that not do, the extension) shortened as in writing_name so that the name has
// at most `name_max` bytes.
std::string numbered_name(const std::string& path, std::uint32_t number, std::size_t name_max = 255);
// Gives the finished file at `temporary` the name `name` when nothing is there (not even a
// folder or a dangling link): true once it is there; false when the name is taken, the
// temporary then left as it was. Where the file system has neither a no-replace rename nor
// hard links, an empty file made exclusively takes the name and the finished file is renamed
// over it; should the program's end come meanwhile (remove_own_temporaries), that empty file goes
// and the take fails (the system's text for ECANCELED).
// An error is about `name` (Write).
std::expected<bool, FileError> take_free_name(const std::string& temporary, const std::string& name);
// Gives the new file `fd` the permission bits of the regular file `target` (relative to the
// folder descriptor `folder`, or AT_FDCWD) that it is about to replace; nothing when there is none.
void keep_permissions(int fd, int folder, const std::string& target);

}  // namespace lq::core
