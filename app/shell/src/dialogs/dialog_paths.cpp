/*
 * Turns paths and extension lists into the answers the file dialogs act on, reaching the file
 * system only through the functions passed in. Whether a name already has an extension is settled
 * in one place, extension_dot, so the starting type, the rewritten name and the answered path
 * agree on it. For a save, the result of saved_path goes to save_step, which looks up at most two
 * names. Nothing is kept between calls.
 */
#include "dialogs/dialog_paths.h"

#include <glib.h>

namespace lq::shell {
namespace {

// The position of a file name's extension dot, or npos: not the name's first character, not its
// last, and not inside a folder's name.
std::size_t extension_dot(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  // "/a.b/c" has its last dot at 2, before the name's start at 5, so it has none; ".png" fails as
  // its dot is the start, "x." as nothing follows.
  if (dot == std::string::npos || dot <= start || dot + 1 >= path.size()) return std::string::npos;
  return dot;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly.
bool same_letters(const std::string& a, const std::string& b) { return g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0; }

bool is_type_extension(const FileTypes& types, const std::string& extension) {
  for (const auto& type : types)
    for (const std::string& e : type)
      if (same_letters(e, extension)) return true;
  return false;
}

bool has_type_extension(const FileTypes& types, const std::string& name) {
  const std::size_t dot = extension_dot(name);
  return dot != std::string::npos && is_type_extension(types, name.substr(dot + 1));
}

// The name with `extension` added: after its trailing dot when it ends in one (a name that is only
// a dot is not a name), else after a new dot. A path that ends in a folder stays as it is.
std::string with_extension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (start >= path.size()) return path;
  // For "/a/." the name starts at 3 and the size is 4, so 3 > 3 fails and the result is
  // "/a/..png".
  const bool trailing_dot = path.back() == '.' && path.size() - 1 > start;
  return path + (trailing_dot ? "" : ".") + extension;
}

// Paths compared as the page compares them: in lower case, letter by letter where both are UTF-8.
bool same_path_any_case(const std::string& a, const std::string& b) {
  // g_utf8_strdown needs valid UTF-8, which a file name need not be; otherwise only ASCII letters
  // are folded.
  if (!g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr) ||
      !g_utf8_validate(b.data(), static_cast<gssize>(b.size()), nullptr))
    return same_letters(a, b);
  gchar* lower_a = g_utf8_strdown(a.data(), static_cast<gssize>(a.size()));
  gchar* lower_b = g_utf8_strdown(b.data(), static_cast<gssize>(b.size()));
  const bool same = g_strcmp0(lower_a, lower_b) == 0;
  g_free(lower_a);
  g_free(lower_b);
  return same;
}

bool same_file(const FoundFile& a, const FoundFile& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

std::string type_extension(const FileTypes& types, std::size_t chosen) {
  return chosen < types.size() && !types[chosen].empty() ? types[chosen].front() : std::string();
}

// 0 also comes back when `types` is empty, so a caller must check it against the list's size
// before indexing.
std::size_t type_of_name(const FileTypes& types, const std::string& name) {
  const std::size_t dot = extension_dot(name);
  if (dot == std::string::npos) return 0;
  const std::string extension = name.substr(dot + 1);
  for (std::size_t i = 0; i < types.size(); ++i)
    for (const std::string& e : types[i])
      if (same_letters(e, extension)) return i;
  return 0;
}

std::string name_for_type(const std::string& name, const FileTypes& types, std::size_t chosen) {
  const std::string extension = type_extension(types, chosen);
  if (name.empty() || extension.empty()) return name;
  // "photo.jpg" with png chosen: the dot is at 5, the first 6 characters are kept, giving
  // "photo.png".
  if (has_type_extension(types, name)) return name.substr(0, extension_dot(name) + 1) + extension;
  return with_extension(name, extension);
}

std::string saved_path(const std::string& typed, const FileTypes& types, std::size_t chosen) {
  const std::string extension = type_extension(types, chosen);
  if (extension.empty() || has_type_extension(types, typed)) return typed;
  return with_extension(typed, extension);
}

SaveStep save_step(const std::string& saved, const std::string& refused, const FindFile& find) {
  // Needs no lookup, so the refused name is refused even when no such file exists yet.
  if (!refused.empty() && same_path_any_case(saved, refused)) return SaveStep::refuse;
  const std::optional<FoundFile> found = find(saved);
  if (!found) return SaveStep::answer;
  // The inode counts only together with its device, as numbers repeat across file systems.
  if (!refused.empty())
    if (const std::optional<FoundFile> kept = find(refused); kept && same_file(*found, *kept)) return SaveStep::refuse;
  return found->folder ? SaveStep::folder : SaveStep::ask;
}

std::string first_folder(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& is_folder) {
  for (const std::string& candidate : candidates)
    if (!candidate.empty() && is_folder(candidate)) return candidate;
  return {};
}

DialogStart dialog_start(const std::string& path, const std::vector<std::string>& fallbacks,
                         const std::function<bool(const std::string&)>& is_folder) {
  DialogStart start;
  std::vector<std::string> candidates;
  if (!path.empty() && is_folder(path)) {
    candidates.push_back(path);
  } else {
    const std::size_t slash = path.find_last_of('/');
    start.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/a.png" the slash is at 0 and the part before it is empty, which first_folder would
    // skip; hence "/".
    if (slash != std::string::npos) candidates.push_back(slash == 0 ? "/" : path.substr(0, slash));
  }
  // Added last so the path's own folder wins; the name is kept even when a fallback is used.
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  start.folder = first_folder(candidates, is_folder);
  return start;
}

}  // namespace lq::shell
