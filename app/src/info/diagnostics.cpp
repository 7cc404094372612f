/*
 * Assembles a plain-text diagnostics report on the app, the system, the graphics and AI state and
 * the latest problems in the logs. The caller supplies the version, graphics and model facts,
 * while the rest is read from the system, the environment and the log folder when the report is
 * built. Whatever cannot be read is left out or replaced by a default, so one missing source does
 * not stop the report. Log text is first reduced to its problem lines. The finished lines then
 * have their file paths masked, and after that user and computer names are replaced in the joined
 * text.
 */
#include "lq/app/info/diagnostics.h"

#include <fmt/format.h>
#include <sys/utsname.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "lq/core/files/read.h"
#include "lq/core/files/write.h"
#include "lq/app/platform/folders.h"
#include "lq/app/platform/install_kind.h"
#include "lq/app/platform/unicode.h"
#include "lq/app/text.h"

namespace lq::app {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRecordFileLimit = 65536;
constexpr std::uint64_t kLogTailBytes = 262144;
// Limits the problems taken from each log file and also the merged list in the report.
constexpr std::size_t kProblemLines = 15;
constexpr std::size_t kProblemChars = 300;
constexpr std::size_t kRecordLines = 6;
constexpr std::uint64_t kOsReleaseLimit = 65536;

void append_utf8(std::string& out, UChar32 c) {
  std::array<std::uint8_t, 4> buf{};
  std::int32_t len = 0;
  // The macro does no bounds check; four bytes hold the longest UTF-8 form of a code point.
  U8_APPEND_UNSAFE(buf.data(), len, c);
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(len));
}

// The first `count` characters of a text.
std::string first_chars(std::string_view text, std::size_t count) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  // Each step passes one whole UTF-8 sequence, so the cut does not split a character, and a text
  // shorter than the count is returned entire.
  for (std::size_t k = 0; k < count && i < n; ++k) U8_FWD_1(s, i, n);
  return std::string(text.substr(0, static_cast<std::size_t>(i)));
}

std::size_t char_count(std::string_view text) { return to_code_points(text).size(); }

bool is_ascii_letter(UChar32 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(UChar32 c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

bool is_alnum_unicode(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Tells whether a path ends before c[k]; k must be a valid index. A colon counts only with a blank
// after it, so "C:/a.txt: denied" ends at the second colon and the drive's colon stays inside the
// path.
bool is_terminator(const std::u32string& c, std::size_t k) {
  switch (c[k]) {
    case '"':
    case '\'':
    case ')':
    case ',':
    case ']':
    case '\n': return true;
    case ':': return k + 1 < c.size() && c[k + 1] == ' ';
    default: return false;
  }
}

// A drive-letter path starts here: "X:\" or "X:/" not glued to a preceding letter or digit.
bool drive_path_starts(const std::u32string& c, std::size_t j) {
  return j + 2 < c.size() && is_ascii_letter(c[j]) && c[j + 1] == ':' && (c[j + 2] == '\\' || c[j + 2] == '/') &&
         (j == 0 || !is_alnum_unicode(c[j - 1]));
}

// An absolute POSIX path starts here: a slash at the start, after white space or after an
// opening quote, bracket, "=", "," or ";", followed by a name (not by another slash).
bool posix_path_starts(const std::u32string& c, std::size_t j) {
  if (c[j] != '/' || j + 1 >= c.size()) return false;
  const UChar32 next = c[j + 1];
  // A slash standing alone between blanks is no path, which also preserves the " / " that joins
  // the lines of a record file.
  if (next == '/' || u_isUWhiteSpace(next) || is_terminator(c, j + 1)) return false;
  if (j == 0) return true;
  const UChar32 prev = c[j - 1];
  return u_isUWhiteSpace(prev) || prev == '"' || prev == '\'' || prev == '(' || prev == '[' || prev == '{' ||
         prev == '<' || prev == '=' || prev == ',' || prev == ';';
}

// "<path>" or "<path>.{ext}" for the path c[begin, end).
std::string path_placeholder(const std::u32string& c, std::size_t begin, std::size_t end) {
  // The name starts after the last separator of either kind, so a dot in a folder is not taken for
  // an extension: "/data/v1.2/readme" becomes plain "<path>".
  std::size_t name = begin;
  for (std::size_t k = begin; k < end; ++k)
    if (c[k] == '\\' || c[k] == '/') name = k + 1;
  std::optional<std::size_t> dot;
  for (std::size_t k = name; k < end; ++k)
    if (c[k] == '.') dot = k;
  std::string out = "<path>";
  if (dot) {
    const std::size_t ext_len = end - *dot - 1;
    // Only a short ASCII extension is repeated, since a longer or stranger ending may be part of a
    // private name. "/a/b.tar.gz" becomes "<path>.gz".
    bool plain = ext_len >= 1 && ext_len <= 5;
    for (std::size_t k = *dot + 1; plain && k < end; ++k) plain = is_ascii_alnum(c[k]);
    if (plain) {
      out += '.';
      for (std::size_t k = *dot + 1; k < end; ++k) append_utf8(out, c[k]);
    }
  }
  return out;
}

std::vector<std::string> record_file_lines(const fs::path& folder) {
  std::vector<fs::path> listing;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields an empty listing, and a failure
  // midway ends the loop with the entries found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) listing.push_back(it->path());
  std::vector<std::string> lines;
  for (const fs::path& path : ai_record_files(listing)) {
    auto bytes = core::read_file(path.string(), kRecordFileLimit);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    // Holds views into the file's bytes, which stay alive until the lines are joined. Lines with a
    // "|" are left out and do not count towards the limit.
    std::vector<std::string_view> kept;
    for (std::string_view line : text_lines(*bytes, true))
      if (line.find('|') == std::string_view::npos && kept.size() < kRecordLines) kept.push_back(line);
    lines.push_back(fmt::format("{}: {}", utf8_lossy(path.filename().string()), fmt::join(kept, " / ")));
  }
  return lines;
}

// The last bytes of a log file as text; `cut` when the file was longer, so that its first line
// may be the end of a longer one.
struct LogTail {
  std::string text;
  bool cut = false;
};

// The tail of a log file, or none when it cannot be read.
std::optional<LogTail> log_tail(const fs::path& path) {
  auto tail = core::read_file_tail(path.string(), kLogTailBytes);
  if (!tail) return std::nullopt;
  // A tail measured in bytes can begin in the middle of a character, so the text is made valid
  // UTF-8 here, as the later steps work on characters.
  return LogTail{utf8_lossy(tail->bytes), tail->cut};
}

std::vector<std::string> user_values() {
  std::vector<std::string> values;
  // Both the Windows and the POSIX variable names are asked; those not set are passed over.
  for (const char* name : {"USERPROFILE", "USERNAME", "COMPUTERNAME", "HOME", "USER", "LOGNAME"}) {
    const char* v = std::getenv(name);
    if (v && is_valid_utf8(v)) values.emplace_back(v);
  }
  // The buffer starts zeroed and its last byte is withheld from gethostname, so the name is
  // terminated even when it was truncated.
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0' && is_valid_utf8(host.data()))
    values.emplace_back(host.data());
  // Longest first, because values can contain one another. With "anna" replaced before
  // "anna-laptop", the longer value would no longer be found and "<user>-laptop" would remain.
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return values;
}

std::string os_release_name() {
  const std::string text = core::read_file("/etc/os-release", kOsReleaseLimit).value_or(std::string());
  for (const std::string_view line : text_lines(text, false)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value(line.substr(12));
    // Quotes are removed only as a matching pair; a value with a single stray quote stays as it
    // is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

std::string member_text(const Json& status, const char* key) {
  if (!status.is_object()) return {};
  const auto it = status.find(key);
  return it != status.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts JSON integers of zero or more. A negative number, a fraction or a number stored as
// floating point, such as 12.0, gives none.
std::optional<std::uint64_t> member_whole(const Json& status, const char* key) {
  if (!status.is_object()) return std::nullopt;
  const auto it = status.find(key);
  if (it == status.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  return v >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(v)) : std::nullopt;
}

}  // namespace

std::string graphics_summary(const Json& status) {
  // A member that is absent or not a string appears as empty text, so the fixed punctuation
  // remains even for an empty status.
  std::string out = fmt::format("{} — {} {} {} (setting {})", member_text(status, "engine"),
                                member_text(status, "name"), member_text(status, "kind"),
                                member_text(status, "backend"), member_text(status, "mode"));
  if (const auto ms = member_whole(status, "previewMs"))
    out += fmt::format(", last preview {} ms at {} px", *ms, member_whole(status, "previewWidth").value_or(0));
  if (const std::string note = member_text(status, "note"); !note.empty()) out += fmt::format(", note: {}", note);
  return out;
}

std::string install_kind() {
  if (installed_from_store()) return "Microsoft Store";
  const auto exe = program_file();
  // When the program's own path cannot be found, the answer is "Installer".
  return exe && is_development_build(*exe) ? "Development build" : "Installer";
}

std::string system_name() {
  utsname u{};
  const std::string name = uname(&u) == 0 ? std::string(trim(utf8_lossy(u.sysname))) : std::string();
  return name.empty() ? "System" : name;
}

std::string system_version_text() {
  std::string text = os_release_name();
  utsname u{};
  if (uname(&u) == 0) {
    const std::string kernel = fmt::format("{} {} {}", u.sysname, u.release, u.machine);
    // The distribution's name comes first with the kernel in brackets; without a name the kernel
    // stands alone.
    text = text.empty() ? kernel : fmt::format("{} ({})", text, kernel);
  }
  text = std::string(trim(utf8_lossy(text)));
  return text.empty() ? "unknown" : text;
}

std::vector<fs::path> ai_record_files(std::span<const fs::path> listing) {
  std::vector<fs::path> out;
  for (const fs::path& p : listing) {
    const std::string name = p.filename().string();
    // A record cut off by a crash leaves its writer's temporary, which is no record.
    if ((name.starts_with("gpu-check") || name == "ai-speed.txt") && !core::is_writing_temporary(name))
      out.push_back(p);
  }
  // Directory iteration has no fixed order; sorting keeps the report's record lines in the same
  // order from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The program's own diagnostic lines begin with their area's tag ("[gpu] ", "[ai] ", ...). The
// toolkit and the libraries under it write to the same standard error in forms of their own
// ("(lumaquill:4711): Gtk-WARNING **: ..."); those are not the program's problems.
bool has_area_tag(std::string_view line) {
  // Counts from 1 to step over the bracket. For "[gpu] x" k stops at 4, on the closing bracket.
  // "[]" fails because k stays 1, and "[gpu2]" because the digit ends the run. An empty line fails
  // at starts_with.
  std::size_t k = 1;
  while (k < line.size() && line[k] >= 'a' && line[k] <= 'z') ++k;
  return line.starts_with('[') && k > 1 && k < line.size() && line[k] == ']';
}

bool has_problem_word(std::string_view line) {
  std::string lower(line);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  // Matched as parts of words in the lowercased line, so "warn" also finds "Warning", while
  // "fail:" needs its colon.
  for (std::string_view word : {"error", "warn", "panic", "failed", "fail:", "could not"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

bool is_problem_line(std::string_view line) { return has_area_tag(line) && has_problem_word(line); }

std::vector<std::string> recent_log_problems(std::string_view text, std::size_t limit, bool cut) {
  std::vector<std::string_view> problems;
  const auto lines = text_lines(text, true);
  // The first line of a cut text may have lost its area tag with its beginning, so there a problem
  // word alone is enough; the other lines need both.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (k == 0 && cut ? has_problem_word(lines[k]) : is_problem_line(lines[k])) problems.push_back(lines[k]);
  // Drops the oldest problems: with 20 found and a limit of 15, the first 5 are skipped.
  const std::size_t skip = problems.size() > limit ? problems.size() - limit : 0;
  std::vector<std::string> out;
  for (std::size_t k = skip; k < problems.size(); ++k) out.push_back(first_chars(problems[k], kProblemChars));
  return out;
}

// Copies the line and puts a placeholder where a path begins. Blanks do not end a path, as folder
// names may contain them; it runs to a quote, bracket, comma or similar mark, or to the end of the
// line. The text open "/home/a b/x.jpg": denied becomes open "<path>.jpg": denied.
std::string mask_paths(std::string_view line) {
  const std::u32string c = to_code_points(line);
  std::string out;
  out.reserve(line.size());
  std::size_t j = 0;
  while (j < c.size()) {
    if (!drive_path_starts(c, j) && !posix_path_starts(c, j)) {
      append_utf8(out, c[j++]);
      continue;
    }
    // Trailing white space is given back to the text after the path. Neither kind of path start
    // has a blank or a terminator as its second character, so end stays beyond j and the loop
    // advances.
    std::size_t end = j + 1;
    while (end < c.size() && !is_terminator(c, end)) ++end;
    while (end > j && u_isUWhiteSpace(c[end - 1])) --end;
    out += path_placeholder(c, j, end);
    j = end;
  }
  return out;
}

// Expects the values longest first, as user_values() returns them, because each pass works on the
// result of the one before.
std::string hide_user_names(std::string_view text, std::span<const std::string> values) {
  std::string result(text);
  for (const std::string& value : values) {
    // Names of one or two characters would hit parts of ordinary words. The test also keeps out
    // empty values, which would match at every position.
    if (char_count(value) <= 2) continue;
    const std::string lower_text = lowercase_full(result);
    const std::string lower_value = lowercase_full(value);
    std::string next;
    // Positions found in the lowercased text are used to cut the original, which requires equal
    // byte lengths. Lowercasing can change the length of some letters; then the search falls back
    // to the exact spelling.
    if (lower_text.size() == result.size()) {
      // A continuation byte (10xxxxxx) is no boundary, so a match whose ends would split a
      // character of the original is refused.
      const auto is_boundary = [&](std::size_t at) {
        return at >= result.size() || (static_cast<std::uint8_t>(result[at]) & 0xC0) != 0x80;
      };
      std::size_t from = 0;
      std::size_t at = lower_text.find(lower_value);
      while (at != std::string::npos) {
        if (is_boundary(at) && is_boundary(at + lower_value.size())) {
          next.append(result, from, at - from);
          next += "<user>";
          // Searching resumes behind the match, so one pass does not look into the mark it has
          // just inserted.
          from = at + lower_value.size();
          at = lower_text.find(lower_value, from);
        } else {
          at = lower_text.find(lower_value, at + 1);
        }
      }
      next.append(result, from, std::string::npos);
    } else {
      std::size_t from = 0;
      for (std::size_t at = result.find(value); at != std::string::npos; at = result.find(value, from)) {
        next.append(result, from, at - from);
        next += "<user>";
        from = at + value.size();
      }
      next.append(result, from, std::string::npos);
    }
    result = std::move(next);
  }
  return result;
}

std::string diagnostics_report(const DiagnosticsInput& input) {
  std::vector<std::string> lines;
  lines.emplace_back("Lumaquill diagnostics");
  lines.push_back(fmt::format("App: {} ({})", input.version, install_kind()));
  lines.push_back(fmt::format("{}: {}", system_name(), system_version_text()));
  // sysconf returns -1 when the count is not known; the report then says 1.
  lines.push_back(fmt::format("CPU threads: {}", std::max<long>(sysconf(_SC_NPROCESSORS_ONLN), 1)));
  lines.push_back(fmt::format("Graphics: {}", input.graphics));
  std::vector<std::string> models;
  for (const auto& [kind, available] : input.ai_models)
    models.push_back(fmt::format("{} {}", kind, available ? "yes" : "no"));
  lines.push_back(fmt::format("AI models: {}", fmt::join(models, ", ")));

  const auto folder = log_folder();
  std::vector<std::string> problems;
  if (folder) {
    for (std::string& line : record_file_lines(*folder)) lines.push_back(std::move(line));
    // The old log is read first, so the merged list runs from older to newer and the trimming
    // below drops the older problems.
    for (const char* name : {"lumaquill.old.log", "lumaquill.log"})
      if (auto tail = log_tail(*folder / name))
        for (std::string& p : recent_log_problems(tail->text, kProblemLines, tail->cut))
          problems.push_back(std::move(p));
  }
  const std::size_t skip = problems.size() > kProblemLines ? problems.size() - kProblemLines : 0;
  // Written even without a log folder, with a count of 0.
  lines.push_back(fmt::format("Last problems in the log ({}):", problems.size() - skip));
  for (std::size_t k = skip; k < problems.size(); ++k) lines.push_back("  " + problems[k]);

  std::string report;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) report += '\n';
    report += mask_paths(lines[k]);
  }
  // Comes after the masking, so it deals with names that stand outside paths, for example in an
  // error message.
  return hide_user_names(report, user_values());
}

}  // namespace lq::app
