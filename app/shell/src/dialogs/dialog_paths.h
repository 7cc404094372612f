#pragma once
// The rules of the file dialogs: where they start, which type a save dialog shows, what its name
// becomes when the type changes, and the path it answers. Pure functions, apart from the folder and
// file tests given; the GTK dialogs only wire them up.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lq::shell {

// A save dialog's file types: each filter's extensions, in the order the dialog lists them.
using FileTypes = std::vector<std::vector<std::string>>;

// The chosen type's first extension; empty when it has none or `chosen` is not one of `types`.
std::string type_extension(const FileTypes& types, std::size_t chosen);

// The type a save dialog starts on: the first whose extensions hold the name's extension (in any
// letter case), else the first type.
std::size_t type_of_name(const FileTypes& types, const std::string& name);

// The name in a save dialog after the user chose another type: an extension of any of the
// dialog's types is replaced by the chosen type's first one; any other name gets it added, as
// saving would. An empty name, or a type without extensions, leaves the name as it is.
std::string name_for_type(const std::string& name, const FileTypes& types, std::size_t chosen);

// The path a save dialog answers for the name as typed and the type chosen: a name that ends in
// the extension of any of the dialog's types (in any letter case) stays as typed; any other name
// gets the chosen type's first extension added, as choosing the type after typing shows it
// ("holiday.v2" saves "holiday.v2.png"; "holiday." saves "holiday.png"; a leading dot starts a
// hidden name, not an extension). A type without extensions, or none chosen, leaves it as typed.
std::string saved_path(const std::string& typed, const FileTypes& types, std::size_t chosen);

// A name as the file system finds it, links followed: which file it is, and whether a folder.
struct FoundFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool folder = false;
};

// Finds the file a name names; nothing when there is none.
using FindFile = std::function<std::optional<FoundFile>(const std::string&)>;

// What Save does with the path the dialog would answer.
enum class SaveStep {
  refuse,  // the file the dialog must not replace: it says why and stays open
  folder,  // a folder, never offered as a file to replace: it says so and stays open
  ask,     // another file that exists: it asks before replacing it
  answer,  // a new file: the dialog answers it
};

// The step for `saved`. `refused` (when given) comes first, before any replace question: its text
// in any letter case, or, when both names exist, the file itself (its device and inode), so that
// every way to name it is refused: a link to it, a hard link, a path through a linked folder.
SaveStep save_step(const std::string& saved, const std::string& refused, const FindFile& find);

// The folder a dialog starts in: the first of `candidates` that `is_folder` accepts, or empty.
std::string first_folder(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& is_folder);

// Where a file dialog starts: a folder, and for a save dialog the file's name.
struct DialogStart {
  std::string folder;
  std::string name;
};

// The start for a default path: the path itself when it is a folder, else the folder it lies in
// with its last part as the name; when neither is a folder (or there is no path), the first of
// `fallbacks` that is (Pictures, then home); never a folder `is_folder` refused.
DialogStart dialog_start(const std::string& path, const std::vector<std::string>& fallbacks,
                         const std::function<bool(const std::string&)>& is_folder);

}  // namespace lq::shell
