#pragma once
// The rules of the file dialogs: where they start, which type a save dialog shows, what its name
// becomes when the type changes, and the path it answers. Pure functions, apart from the folder and
// file tests given; the GTK dialogs only wire them up.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lq::shell {

// A save dialog's file types: each filter's extensions, in the order the dialog lists them.
using FileTypes = std::vector<std::vector<std::string>>;

// A saved file's path as the chosen filter makes it: a file name without an extension (none, or
// only a trailing dot; a leading dot starts a hidden name, not an extension) gets the filter's
// first extension, as the system save dialogs do; a name with any extension stays as typed.
std::string with_filter_extension(const std::string& path, const std::string& extension);

// The chosen type's first extension; empty when it has none or `chosen` is not one of `types`.
std::string type_extension(const FileTypes& types, std::size_t chosen);

// The type a save dialog starts on: the first whose extensions hold the name's extension (in any
// letter case), else the first type.
std::size_t type_of_name(const FileTypes& types, const std::string& name);

// The name in a save dialog after the user chose another type: an extension of any of the
// dialog's types is replaced by the chosen type's first one; any other name gets it added, as
// saving would. An empty name, or a type without extensions, leaves the name as it is.
std::string name_for_type(const std::string& name, const FileTypes& types, std::size_t chosen);

// The path a save dialog answers for the name as typed and the type chosen.
std::string saved_path(const std::string& typed, const FileTypes& types, std::size_t chosen);

// Whether the dialog must ask before replacing `saved`: the dialog itself asked about the name as
// typed, so only a name that got its extension added and then names an existing file.
bool asks_to_replace(const std::string& typed, const std::string& saved,
                     const std::function<bool(const std::string&)>& exists);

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
