// The desktop program: a command-line mode (silent filter job, AI probe, GPU operations check), or
// the log, panic hook, the shared state, then the window until it closes.
#include <cstdlib>
#include <span>

#include "lq/app/start/modes.h"
#include "lq/app/platform/folders.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/state.h"
#include "lq/app/core/window.h"
#include "lq/app/start/app_start.h"
#include "lq/app/start/stop_signals.h"
#include "lq/core/allocator.h"

int main(int argc, char** argv) {
  using namespace lq::app;
  lq::tune_allocator();
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  // The command-line modes run before anything else exists: no log, no window.
  if (auto code = run_command_line_mode(args)) std::exit(*code);
  // While this thread is still the only one.
  prepare_window_environment();
  // A stop signal from here on ends the start in order, whatever step it has reached.
  hear_stop_signals(wake_window_for_stop);
  install_crash_handlers();
  if (auto folder = log_folder()) open_log(*folder);
  auto state = new_app_state();
  const int code = run_window(state, args);
  std::exit(code);
}
