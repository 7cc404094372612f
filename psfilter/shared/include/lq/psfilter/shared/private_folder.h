#pragma once
// Folders of this user alone, shared by the desktop program and the filter plug-in: the
// temporary folder and the folders made inside it.
#include <expected>
#include <filesystem>
#include <string>

namespace lq::psfilter {

// Makes `dir` with mode 0700, or accepts an existing one unless `exclusive`; then checks that it
// is a folder (not a link), owned by this user, with no access for anyone else. The error is the
// system's text, or "The temporary folder {} is not private".
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& dir, bool exclusive = false);

// The temporary folder: TMP, else TEMP, else a private folder of this user under $TMPDIR or /tmp
// ("lumaquill-{uid}", 0700, checked to be ours and not a link).
std::expected<std::filesystem::path, std::string> user_temp_folder();

}  // namespace lq::psfilter
