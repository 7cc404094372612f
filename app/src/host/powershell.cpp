/*
 * Builds the PowerShell command lines that copy a filter into place with administrator rights. The
 * copy script is encoded and placed inside a second script that starts an elevated PowerShell;
 * that outer script is encoded in turn and passed as the last argument of the first process. The
 * exit code travels back the same way.
 */
#include "lq/app/host/powershell.h"

#include <fmt/format.h>

#include <cstdint>

#include "lq/app/host/job_result.h"
#include "lq/app/platform/unicode.h"

namespace lq::app {

// The result belongs between single quotes. PowerShell also takes the curly forms as single
// quotes, so each is doubled to stand for itself: O'Neil becomes O''Neil.
std::string quote_powershell_path(const std::filesystem::path& path) {
  std::u32string out;
  for (const char32_t c : to_code_points(utf8_lossy(path.string()))) {
    out.push_back(c);
    if (c == U'\'' || c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B') out.push_back(c);
  }
  return from_code_points(out);
}

std::string powershell_encoded_command(std::string_view script) {
  std::vector<std::uint8_t> bytes;
  // Low byte first, because -EncodedCommand expects base64 of UTF-16LE.
  const auto unit = [&](std::uint32_t u) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (const char32_t c : to_code_points(script)) {
    if (c >= 0x10000) {
      // U+1F600 gives v = 0xF600, hence the surrogates 0xD83D and 0xDE00.
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return encode_base64(bytes);
}

std::string filter_copy_script(const std::filesystem::path& folder, const std::filesystem::path& shipped,
                               const std::filesystem::path& installed) {
  return fmt::format(
      "$ErrorActionPreference = 'Stop'; [IO.Directory]::CreateDirectory('{}') | Out-Null; "
      "Copy-Item -LiteralPath '{}' -Destination '{}' -Force",
      quote_powershell_path(folder), quote_powershell_path(shipped), quote_powershell_path(installed));
}

std::string elevated_start_script(std::string_view inner_encoded) {
  // Doubled braces are literal ones for fmt. -Wait and -PassThru make the inner exit code
  // available; a start that throws, as when the prompt is declined, exits with kElevationRefused.
  return fmt::format(
      "try {{ $p = Start-Process -FilePath 'powershell.exe' -Verb RunAs -Wait -PassThru -WindowStyle Hidden "
      "-ArgumentList '-NoProfile','-NonInteractive','-EncodedCommand','{}'; exit $p.ExitCode }} "
      "catch {{ exit {} }}",
      inner_encoded, kElevationRefused);
}

std::vector<std::string> powershell_arguments(std::string_view outer_encoded) {
  return {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-EncodedCommand", std::string(outer_encoded)};
}

}  // namespace lq::app
