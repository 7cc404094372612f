/*
 * Picks the per-user folders for state, settings, temporary files and logs from environment
 * variables, and creates folders that only the user can enter. Among the helpers an empty path
 * means that nothing was found. It is passed up until log_folder falls back to the temporary
 * folder or app_data_folder turns it into an error. Neither of those two creates the folder it
 * names; a caller does that with create_private_folder.
 */
#include "lq/app/platform/folders.h"

#include "lq/psfilter/shared/private_folder.h"
#include "lq/core/files/os_error.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace lq::app {
namespace fs = std::filesystem;
namespace {

// The variable's value when set and not empty.
fs::path env_path(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? fs::path(v) : fs::path();
}

fs::path home_child(const char* child) {
  const fs::path home = env_path("HOME");
  return home.empty() ? fs::path() : home / child;
}

// The XDG variable when it holds an absolute path (relative values are invalid by the XDG
// rules), else the default under the home folder.
fs::path xdg_folder(const char* name, const char* fallback) {
  const fs::path p = env_path(name);
  if (!p.empty() && p.is_absolute()) return p;
  return home_child(fallback);
}

}  // namespace

fs::path local_app_data() {
  if (fs::path p = env_path("LOCALAPPDATA"); !p.empty()) return p;
  return xdg_folder("XDG_STATE_HOME", ".local/state");
}

fs::path roaming_app_data() {
  if (fs::path p = env_path("APPDATA"); !p.empty()) return p;
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::expected<fs::path, std::string> temp_folder() { return lq::psfilter::user_temp_folder(); }

std::expected<fs::path, std::string> log_folder() {
  if (fs::path base = local_app_data(); !base.empty()) return base / kProductName;
  auto tmp = temp_folder();
  if (!tmp) return tmp;
  return *tmp / kProductName;
}

std::expected<fs::path, std::string> app_data_folder() {
  // With APPDATA set the last part is kAppIdentifier, otherwise kProductName, so the two cases
  // differ in more than their base.
  if (fs::path p = env_path("APPDATA"); !p.empty()) return p / kAppIdentifier;
  if (fs::path base = roaming_app_data(); !base.empty()) return base / kProductName;
  return std::unexpected(std::string("No application data folder: HOME is not set"));
}

std::expected<void, std::string> create_private_folder(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("No folder given"));
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // mkdir makes one level only, so parents come first. The root is its own parent, and the
  // comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = create_private_folder(dir.parent_path()); !up) return up;
  }
  // EEXIST passes because another process may have made the folder since the check above; the next
  // check tells a folder from a file. Mode 0700 goes only to folders made here, and existing ones
  // keep theirs.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(core::os_error_text(errno));
  if (!fs::is_directory(dir, ec)) return std::unexpected(fmt::format("Not a folder: {}", dir.string()));
  return {};
}

}  // namespace lq::app
