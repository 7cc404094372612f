/*
 * Finds the plug-in file shipped with the application, compares it with the installed copy and, on
 * request, has it copied with administrator rights. State is not recorded anywhere:
 * compare_plugin_file works it out from the bytes of both files each time, for the status query as
 * well as before and after an install. The copy and the check for a running Photoshop come in
 * through InstallerSystem.
 */
#include "lq/app/host/filter_plugin.h"

#include <fmt/format.h>

#include "lq/app/core/startup.h"
#include "lq/app/host/powershell.h"
#include "lq/app/platform/install_kind.h"
#include "lq/core/files/read.h"

namespace lq::app {
namespace fs = std::filesystem;

// Looks in the resources folder first, then under the working directory. An error in resources is
// returned at once, without the second look. The text in missing is a run-time format string whose
// {} receives the last path tried.
std::expected<fs::path, std::string> find_shipped_file(const std::expected<fs::path, std::string>& resources,
                                                       const fs::path& relative, std::string_view missing) {
  if (!resources) return std::unexpected(resources.error());
  std::error_code ec;
  if (fs::is_regular_file(*resources / relative, ec)) return *resources / relative;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(ec.message());
  if (fs::is_regular_file(cwd / relative, ec)) return cwd / relative;
  return std::unexpected(fmt::format(fmt::runtime(missing), (cwd / relative).string()));
}

std::expected<fs::path, std::string> find_plugin_package(const std::expected<fs::path, std::string>& resources) {
  return find_shipped_file(resources, fs::path("plugin") / "filter" / "Lumaquill.8bf",
                           "The Filter plug-in is missing ({}). Reinstall Lumaquill.");
}

fs::path plugins_folder() { return common_files_folder() / "Adobe" / "Plug-Ins" / "CC" / "Lumaquill.8bf"; }

std::string_view compare_plugin_file(const fs::path& shipped, const fs::path& installed) {
  // The shipped file is read first, so "unavailable" wins when neither can be read. A file that
  // fails to read counts as absent.
  const auto ours = core::read_file(shipped.string(), kPluginFileLimit);
  if (!ours) return "unavailable";
  const auto theirs = core::read_file(installed.string(), kPluginFileLimit);
  if (!theirs) return "missing";
  return *ours == *theirs ? "installed" : "outdated";
}

std::expected<std::string, std::string> install_filter_plugin_file(const fs::path& shipped, const fs::path& installed,
                                                                   const InstallerSystem& system) {
  const std::string_view before = compare_plugin_file(shipped, installed);
  if (before == "installed") return std::string("already");
  // Only replacing an older copy needs Photoshop closed beforehand; a first install may go ahead
  // while it runs.
  if (before == "outdated" && system.photoshop_running()) return std::unexpected(std::string(kCloseFirst));
  if (!installed.has_parent_path()) return std::unexpected(std::string("no plug-in folder"));
  const fs::path folder = installed.parent_path();

  auto code = system.copy_as_admin(shipped, installed);
  if (!code) return std::unexpected(fmt::format("Windows PowerShell did not start: {}", code.error()));
  log_line(fmt::format("[filter] copy to {} → {}", installed.string(), *code));

  // The bytes decide, not the exit code: a matching file is a success whatever the code says. Only
  // then is the code used to explain the failure, with a refused elevation named before a running
  // Photoshop.
  if (compare_plugin_file(shipped, installed) == "installed") return std::string("installed");
  if (*code == kElevationRefused)
    return std::unexpected(std::string("Not installed: Windows did not get administrator permission."));
  if (system.photoshop_running()) return std::unexpected(std::string(kCloseFirst));
  return std::unexpected(
      fmt::format("The Filter plug-in could not be copied to {} (code {}).", folder.string(), *code));
}

std::string_view filter_plugin_state(const std::expected<fs::path, std::string>& resources) {
  const auto shipped = find_plugin_package(resources);
  if (!shipped) return "unavailable";
  return compare_plugin_file(*shipped, plugins_folder());
}

}  // namespace lq::app
