/*
 * Works out file dialog paths from their text alone; only the caller's `is_folder` test can look
 * at the disk.
 */
#include "dialog_paths.h"

namespace lq::shell {

std::string with_filter_extension(const std::string& path, const std::string& extension) {
  if (extension.empty()) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (start >= path.size()) return path;  // a folder, not a file name
  const std::size_t dot = path.find_last_of('.');
  // A dot before `start` belongs to a folder: "/a.b/c" with "png" becomes "/a.b/c.png".
  const bool has_extension = dot != std::string::npos && dot > start && dot + 1 < path.size();
  if (has_extension) return path;
  const bool trailing_dot = dot != std::string::npos && dot > start && dot + 1 == path.size();
  // `extension` comes without its dot; "c." gives "c.png", not "c..png".
  return path + (trailing_dot ? "" : ".") + extension;
}

std::string first_folder(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& is_folder) {
  // Empty candidates are skipped before `is_folder` sees them.
  for (const std::string& candidate : candidates)
    if (!candidate.empty() && is_folder(candidate)) return candidate;
  return {};
}

}  // namespace lq::shell
