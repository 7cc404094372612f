#pragma once
// The Windows PowerShell scripts of the Filter plug-in's elevated copy, as pure functions: the
// quoting of paths, the "-EncodedCommand" form, the inner copy script and the outer script that
// starts it with administrator rights. This build copies through its own elevated runner
// (host_system.h) and never runs them; they are kept exact for the Windows build.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lq::app {

// The exit code of a declined elevation prompt.
inline constexpr int kElevationRefused = 1223;

// The path as text (invalid UTF-8 replaced) with each of PowerShell's five single-quote
// characters (' U+2018 U+2019 U+201A U+201B) doubled, for use between single quotes.
std::string quote_powershell_path(const std::filesystem::path& path);
// The script's UTF-16LE code units (no byte-order mark) in base64: the value of "-EncodedCommand".
std::string powershell_encoded_command(std::string_view script);
// "$ErrorActionPreference = 'Stop'; [IO.Directory]::CreateDirectory('{folder}') | Out-Null;
// Copy-Item -LiteralPath '{shipped}' -Destination '{installed}' -Force".
std::string filter_copy_script(const std::filesystem::path& folder, const std::filesystem::path& shipped,
                               const std::filesystem::path& installed);
// Starts the encoded inner script in an elevated, hidden, waited-for PowerShell and exits with its
// exit code; 1223 when the elevated start fails (a declined prompt included).
std::string elevated_start_script(std::string_view inner_encoded);
// The arguments of the outer PowerShell: "-NoProfile", "-NonInteractive", "-WindowStyle",
// "Hidden", "-EncodedCommand" and the outer script's encoding.
std::vector<std::string> powershell_arguments(std::string_view outer_encoded);

}  // namespace lq::app
