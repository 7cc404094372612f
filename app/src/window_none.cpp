// A build without the window shell: the program starts, logs and ends.
#include <cstdio>

#include "lq/app/startup.h"
#include "lq/app/window.h"

namespace lq::app {

int run_window(std::shared_ptr<AppState> state, std::span<char* const>) {
  setup_app(*state);
  log_line("[app] no window in this build; exiting");
  std::puts("Lumaquill: this build has no window yet; see the log for the start-up record.");
  if (handle_exit(*state)) exit_now(0);
  return 0;
}

}  // namespace lq::app
