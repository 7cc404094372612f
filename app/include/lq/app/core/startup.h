#pragma once
// Start-up and exit of the window program: the log, the panic hook, the setup hook and the exit
// handler.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lq/app/core/state.h"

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
// "lumaquill.old.log", opens a fresh append-mode "lumaquill.log", makes it the process's
// standard error, writes the start line and installs `log_panic`. False when the folder or the
// file could not be had; nothing is redirected then.
bool open_log(const std::filesystem::path& folder);
// "[app] Lumaquill 0.1.163 started (unix time {})".
std::string start_line(std::int64_t unix_seconds);
// Writes one whole line to standard error in a single call. Control characters in `line` (a line
// break in a file name, say) are escaped (escape_control_characters), so that each call is
// exactly one line of the log.
void log_line(std::string_view line);

// Installs the hook that writes "[panic] {}" before the previous hook's report.
void install_log_panic();
// Makes uncaught exceptions and fatal signals reports of the panic hook; an uncaught exception
// ends the process with code 101.
void install_crash_handlers();

// The setup hook the window shell calls once while it builds the application: `load_app_state`,
// then the background work of an ordinary start (the Lightroom Edit In preset).
void setup_app(AppState& state);
// What the start-up reads into the state (settings, the models folder); also used by the
// command driver, which runs the back end without a window.
void load_app_state(AppState& state);

// The exit handler, for the final exit event: answers an unanswered filter job with "cancelled".
// Answers true when the process must end at once with code 0: after writing "[app] exit" when
// the AI runtime was loaded during the run, and silently while the GPU warm-up start still runs
// (it is never waited for); the caller then calls `exit_now`.
bool handle_exit(AppState& state);
[[noreturn]] void exit_now(int code);

}  // namespace lq::app
