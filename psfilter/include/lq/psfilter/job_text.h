#pragma once
// The texts the plug-in exchanges with the desktop program: the job file it writes, and the
// members it reads from the result and progress files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lq::psfilter {

// The bytes as a JSON string: control bytes as \u00XX, quotation mark and backslash escaped,
// every other byte unchanged.
std::string json_quote(std::string_view bytes);

// The one-line job file: version, filter, silent (only when set), document, input, output, done,
// and the recorded edit decoded from base64 when its text begins with "{".
std::string build_job_text(bool silent, std::string_view input, std::string_view output, std::string_view done,
                           std::string_view edit_b64);

// The string member `name` of a compact JSON text; empty when absent or unterminated. Escaped n,
// r and t read as a space, \u escapes as the character when printable ASCII, else "?".
std::string json_string_field(std::string_view text, std::string_view name);

// The number after the first "value": of a progress file (0 when it is no number); none for a
// text shorter than 8 bytes or without the member.
std::optional<double> progress_value(std::string_view text);

// "%.0f %.0f %.0f": the mean red, green and blue of every k-th pixel (k = pixels ÷ 200,000 above
// 200,000 pixels, else 1); "0 0 0" when empty.
std::string rgb_mean_text(std::span<const std::uint16_t> rgb);

}  // namespace lq::psfilter
