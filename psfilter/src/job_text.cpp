/*
 * Builds the JSON text that describes a job and picks single values out of the texts the app sends
 * back. The writing side quotes paths byte by byte and inserts the decoded edit as a nested
 * object. The reading side is no full JSON parser: it searches for a key in the exact spelling it
 * expects and decodes what follows. A separate helper sums up pixels as a short mean for the log.
 * The functions share no state, so they can be called in any order.
 */
#include "lq/psfilter/job_text.h"

#include <charconv>
#include <cstdio>

#include "lq/psfilter/shared/base64.h"

namespace lq::psfilter {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string json_quote(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string build_job_text(bool silent, std::string_view input, std::string_view output, std::string_view done,
                           std::string_view edit_b64) {
  std::string t = "{\"version\":1,\"filter\":true,";
  if (silent) t += "\"silent\":true,";
  t += "\"document\":\"Filter \xE2\x96\xB8 Lumaquill\",";
  t += "\"input\":" + json_quote(input) + ",";
  t += "\"output\":" + json_quote(output) + ",";
  t += "\"done\":" + json_quote(done);
  const std::string edit = decode_base64_strict(edit_b64);
  // The decoded edit goes in without quotes, as a JSON object. An edit that decodes to nothing or
  // does not begin with a brace leaves the preset out.
  if (!edit.empty() && edit.front() == '{') t += ",\"preset\":" + edit;
  t += "}";
  return t;
}

// Takes the first match of the key, with no space around the colon, at whatever depth it stands. A
// missing key, a value that is not a string and a string without its closing quote all give an
// empty result.
std::string json_string_field(std::string_view text, std::string_view name) {
  const std::string needle = "\"" + std::string(name) + "\":\"";
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return {};
  std::string out;
  for (std::size_t i = at + needle.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return {};
    const char e = text[i];
    // Line breaks and tabs become spaces, which keeps the value on one line.
    if (e == 'n' || e == 'r' || e == 't') {
      out += ' ';
    } else if (e == 'u') {
      // Asks for the four digits and one more character, since a closing quote must still follow.
      if (text.size() - (i + 1) < 5) return {};
      int code = 0;
      bool valid = true;
      for (std::size_t k = 1; k <= 4; ++k) {
        const int d = hex_digit(text[i + k]);
        if (d < 0) valid = false;
        code = code * 16 + (d < 0 ? 0 : d);
      }
      out += valid && code >= 32 && code <= 126 ? static_cast<char>(code) : '?';
      i += 4;
    } else {
      out += e;
    }
  }
  return {};
}

std::optional<double> progress_value(std::string_view text) {
  if (text.size() < 8) return std::nullopt;
  const std::size_t at = text.find("\"value\":");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 8;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  double v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v);
  // The key is there but no number can be read, which counts as no progress yet; without the key
  // there is no value at all.
  if (r.ec != std::errc()) return 0.0;
  return v;
}

std::string rgb_mean_text(std::span<const std::uint16_t> rgb) {
  const std::size_t pixels = rgb.size() / 3;
  if (pixels == 0) return "0 0 0";
  // Takes every k-th pixel to bound the work on large images: 1,000,000 pixels give a step of 5
  // and 200,000 samples. The step rounds down, so just under 400,000 pixels are still read in
  // full.
  const std::size_t k = pixels > 200000 ? pixels / 200000 : 1;
  double sum[3] = {0, 0, 0};
  std::size_t n = 0;
  for (std::size_t p = 0; p < pixels; p += k, ++n)
    for (int c = 0; c < 3; ++c) sum[c] += rgb[p * 3 + static_cast<std::size_t>(c)];
  char out[96];
  std::snprintf(out, sizeof out, "%.0f %.0f %.0f", sum[0] / static_cast<double>(n), sum[1] / static_cast<double>(n),
                sum[2] / static_cast<double>(n));
  return out;
}

}  // namespace lq::psfilter
