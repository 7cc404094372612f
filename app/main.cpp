// The desktop program: a silent filter job, or the log, panic hook, the shared state, then the window until it closes.
#include <cstdlib>
#include <span>

#include "lq/app/platform/folders.h"
#include "lq/app/host/silent_job.h"
#include "lq/app/core/startup.h"
#include "lq/app/core/state.h"
#include "lq/app/core/window.h"

int main(int argc, char** argv) {
  using namespace lq::app;
  const std::span<char* const> args(argv, static_cast<std::size_t>(argc));
  // A silent filter job runs before anything else exists: no log, no window.
  if (auto code = run_silent_job_argument(args)) std::exit(*code);
  install_crash_handlers();
  if (auto folder = log_folder()) open_log(*folder);
  auto state = new_app_state();
  const int code = run_window(state, args);
  std::exit(code);
}
