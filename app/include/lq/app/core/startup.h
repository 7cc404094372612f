#pragma once
// The program's log and its panic hook: where the log goes, its lines, and the reports of a
// panic.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lq::app {

inline constexpr int kExitPanic = 101;

// A panic: where it happened and its message (none for a panic that carried no text).
struct PanicInfo {
  std::string location;
  std::optional<std::string> message;
};
// "panicked at {location}:\n{message}", the location and the message with their control
// characters escaped (escape_control_characters), so that the report's one line feed is its own.
std::string describe_panic(const PanicInfo& info);
// Reports a panic to the current hook (by default: "thread '{}' panicked at ..." on stderr).
void report_panic(const PanicInfo& info);
// The panic of the exception in flight (call inside a catch block).
PanicInfo current_exception_panic(std::string location);

// Sets up the log in `folder`: creates it (0700, with parents), moves "lumaquill.log" to
// "lumaquill.old.log", opens a fresh append-mode "lumaquill.log", hands it to the log's own writer
// (lq/core/log/log_writer.h), which standard error then feeds, writes the start line and installs
// `log_panic`. False when the folder or the file could not be had; nothing is redirected then.
// Lines are written by the writer's thread: a process that leaves by _exit calls
// lq::core::flush_log first.
bool open_log(const std::filesystem::path& folder);
// "[app] Lumaquill 0.1.163 started (unix time {})".
std::string start_line(std::int64_t unix_seconds);
// Writes one whole line to standard error in a single call. Control characters in `line` (a line
// break in a file name, say) are escaped (escape_control_characters), so that each call is
// exactly one line of the log.
void log_line(std::string_view line);

// One line for the person at the terminal that started the program: standard error as it was
// before the log took it over, when that is a terminal. Never blocks, and never looks at the log's
// file: a terminal that cannot take the line at once (its output held, or gone) loses it.
void tell_terminal(std::string_view line);

// Installs the hook that writes "[panic] {}" before the previous hook's report.
void install_log_panic();
// Makes uncaught exceptions and fatal signals reports of the panic hook; an uncaught exception
// ends the process with code 101.
void install_crash_handlers();

}  // namespace lq::app
