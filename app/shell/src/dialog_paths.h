#pragma once
// The paths the file dialogs start in and answer: pure rules, apart from the folder test given.
#include <functional>
#include <string>
#include <vector>

namespace lq::shell {

// A saved file's path as the chosen filter makes it: a file name without an extension (none, or
// only a trailing dot; a leading dot starts a hidden name, not an extension) gets the filter's
// first extension, as the system save dialogs do; a name with any extension stays as typed.
std::string with_filter_extension(const std::string& path, const std::string& extension);

// The folder a dialog starts in: the first of `candidates` that `is_folder` accepts, or empty.
std::string first_folder(const std::vector<std::string>& candidates,
                         const std::function<bool(const std::string&)>& is_folder);

}  // namespace lq::shell
