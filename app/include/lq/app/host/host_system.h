#pragma once
// What the plug-in installers need of the system, and this platform's answers: the common
// program files folder, whether Photoshop runs, and a copy with administrator rights. The
// installers take them through `InstallerSystem`, so tests can hand in their own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace lq::app {

// CommonProgramW6432 when set (even empty), else CommonProgramFiles when set, else the first
// absolute folder of XDG_DATA_DIRS, else "/usr/local/share": the folder shared by all users
// that the host's plug-ins live under.
std::filesystem::path common_files_folder();

// Whether a process of `proc_root` (a /proc-style folder of numbered process folders) is
// Photoshop: its "comm" or its program path (first item of "cmdline"), ASCII letters
// lower-cased, contains "photoshop.exe". False when the folder cannot be read.
bool photoshop_running_in(const std::filesystem::path& proc_root);
// The same for this machine's /proc.
bool photoshop_running();

// Whether `folder`, or its nearest existing parent when it does not exist yet, lets this
// process create files in it.
bool folder_writable(const std::filesystem::path& folder);
// The most a plug-in file may hold to be read, copied or compared.
inline constexpr std::uint64_t kPluginFileLimit = 256u << 20;

// Copies `shipped` onto `installed` through a temporary name beside it, creating the missing
// folders first; 0 on success, else 1 after logging "[filter] {reason}".
int copy_plugin_file(const std::filesystem::path& shipped, const std::filesystem::path& installed);
// Runs the copy with administrator rights: `pkexec` (found on PATH) starting `install -D -m 0644
// -- shipped installed` (found on PATH, passed by its full path). Its exit code, 1223 when the user
// dismissed the authentication (pkexec's 126); the system's text when it could not be started.
std::expected<int, std::string> pkexec_copy(const std::filesystem::path& shipped,
                                            const std::filesystem::path& installed);

// The installers' view of the system.
struct InstallerSystem {
  std::function<bool()> photoshop_running;
  // Copies the shipped file onto the installed path with the rights needed; the copier's exit
  // code (0 success, 1223 permission refused), or the text of why it could not be started.
  std::function<std::expected<int, std::string>(const std::filesystem::path& shipped,
                                                const std::filesystem::path& installed)>
      copy_as_admin;
};
// This machine: the /proc scan, and a direct copy when the plug-in folder is writable, else the
// copy through pkexec.
InstallerSystem host_installer_system();

}  // namespace lq::app
