// The desktop program: log, panic hook, the shared state, then the window until it closes.
#include <cstdlib>
#include <span>

#include "lq/app/folders.h"
#include "lq/app/startup.h"
#include "lq/app/state.h"
#include "lq/app/window.h"

int main(int argc, char** argv) {
  using namespace lq::app;
  install_crash_handlers();
  if (auto folder = log_folder()) open_log(*folder);
  auto state = new_app_state();
  const int code = run_window(state, std::span<char* const>(argv, static_cast<std::size_t>(argc)));
  std::exit(code);
}
