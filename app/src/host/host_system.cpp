/*
 * Gives the installer its view of the host: where shared files live, whether Photoshop runs, and
 * how the shipped plug-in gets into place. host_installer_system hands out the last two as
 * callbacks. Its copy callback asks folder_writable first, then either writes the file in this
 * process or runs install through pkexec. Both ways report an exit code, 0 for success; the error
 * string is left for a pkexec run that could not be made.
 */
#include "lq/app/host/host_system.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "lq/app/core/startup.h"
#include "lq/app/host/powershell.h"
#include "lq/core/files/write.h"
#include "lq/core/files/read.h"
#include "lq/app/platform/process.h"
#include "lq/app/text.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

// The start of a small /proc file (a process name or command line); empty when it cannot be read.
std::string read_head(const fs::path& p) { return core::read_file_head(p.string(), 4096).value_or(std::string()); }

bool names_photoshop(const std::string& text) { return ascii_lower(text).find("photoshop.exe") != std::string::npos; }

}  // namespace

fs::path common_files_folder() {
  if (const char* v = std::getenv("CommonProgramW6432")) return fs::path(v);
  if (const char* v = std::getenv("CommonProgramFiles")) return fs::path(v);
  if (const char* dirs = std::getenv("XDG_DATA_DIRS")) {
    std::string_view rest(dirs);
    // The first absolute entry wins, and empty or relative ones are passed over:
    // "share::/usr/share" gives /usr/share. A list without an absolute entry falls through to the
    // default below.
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const fs::path dir(rest.substr(0, colon));
      if (dir.is_absolute()) return dir;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return fs::path("/usr/local/share");
}

bool photoshop_running_in(const fs::path& proc_root) {
  std::error_code ec;
  fs::directory_iterator it(proc_root, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    // Process folders in /proc are named by number alone, so other entries are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (names_photoshop(read_head(it->path() / "comm"))) return true;
    const std::string cmdline = read_head(it->path() / "cmdline");
    // Arguments are separated by NUL and only the first counts, so "grep\0photoshop.exe" is no
    // match.
    if (names_photoshop(cmdline.substr(0, cmdline.find('\0')))) return true;
  }
  return false;
}

bool photoshop_running() { return photoshop_running_in("/proc"); }

bool folder_writable(const fs::path& folder) {
  fs::path p = fs::absolute(folder);
  std::error_code ec;
  // Missing folders are made during the copy, so the nearest existing ancestor decides: with only
  // /a present, /a/b/c is judged by /a.
  while (!fs::exists(p, ec)) {
    if (!p.has_parent_path() || p.parent_path() == p) return false;
    p = p.parent_path();
  }
  return fs::is_directory(p, ec) && ::access(p.c_str(), W_OK | X_OK) == 0;
}

int copy_plugin_file(const fs::path& shipped, const fs::path& installed) {
  const auto bytes = core::read_file(shipped.string(), kPluginFileLimit);
  std::string failure;
  if (!bytes) failure = fmt::format("{}: {}", shipped.string(), bytes.error().text);
  std::error_code ec;
  if (failure.empty() && installed.has_parent_path()) {
    fs::create_directories(installed.parent_path(), ec);
    if (ec) failure = fmt::format("{}: {}", installed.parent_path().string(), ec.message());
  }
  if (failure.empty()) {
    // An empty failure means the read succeeded, so *bytes holds a value here.
    auto written = core::write_bytes_safely(installed.string(), *bytes);
    if (!written) failure = written.error().message();
  }
  if (failure.empty()) return 0;
  log_line(fmt::format("[filter] {}", failure));
  return 1;
}

std::expected<int, std::string> pkexec_copy(const fs::path& shipped, const fs::path& installed) {
  const auto pkexec = find_program("pkexec");
  if (!pkexec) return std::unexpected(fmt::format("pkexec: {}", core::os_error_text(ENOENT)));
  const auto install = find_program("install");
  if (!install) return std::unexpected(fmt::format("install: {}", core::os_error_text(ENOENT)));
  // Both paths are made absolute because pkexec changes the working directory; -D makes missing
  // parent folders.
  auto ran = run_program({pkexec->string(), install->string(), "-D", "-m", "0644", "--", fs::absolute(shipped).string(),
                          fs::absolute(installed).string()});
  if (!ran) return std::unexpected(ran.error());
  if (!ran->exit_code) return 1;
  // pkexec exits with 126 when the user dismisses the password dialog; other codes pass through
  // unchanged.
  return *ran->exit_code == 126 ? kElevationRefused : *ran->exit_code;
}

InstallerSystem host_installer_system() {
  InstallerSystem s;
  s.photoshop_running = [] { return photoshop_running(); };
  s.copy_as_admin = [](const fs::path& shipped, const fs::path& installed) -> std::expected<int, std::string> {
    if (folder_writable(installed.parent_path())) return copy_plugin_file(shipped, installed);
    return pkexec_copy(shipped, installed);
  };
  return s;
}

}  // namespace lq::app
