/*
 * Turns text into single log lines and sends them to an installed sink or straight to standard
 * error. write_log_line escapes its text and passes it to write_stderr_line, which adds the
 * newline last, so a line break inside the text cannot split the entry. The sink is an atomic
 * pointer, so it can be set while other threads write.
 */
#include "lq/core/log/log_text.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace lq::core {
namespace {

// Built into the page's web process as well, which has no log writer of its own: its standard
// error is the window's log pipe.
std::atomic<LogSink> g_sink{nullptr};

}  // namespace

void set_log_sink(LogSink sink) { g_sink.store(sink); }

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Reads 0 past the end, so a sequence cut short there matches neither multi-byte case and is
    // copied as it is.
    const auto next = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080..U+009F
      std::snprintf(hex, sizeof hex, "\\u%04x", next(1));
      out += hex;
      i += 1;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {  // U+2028, U+2029
      std::snprintf(hex, sizeof hex, "\\u%04x", 0x2000 + next(2) - 0x80);
      out += hex;
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void write_log_line(std::string_view line) { write_stderr_line(escape_control_characters(line)); }

void write_stderr_line(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  // A sink that returns false leaves the line to the direct write below.
  if (const LogSink sink = g_sink.load(); sink != nullptr && sink(line)) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace lq::core
