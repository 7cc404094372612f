#pragma once
// What the shell's tests on a virtual screen share: GTK started once for the test program, with a
// data folder of its own (GTK notes recent files there), and the main loop run until a test's
// condition holds.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace lq::shell::test {

// Starts GTK the first time; false when there is no display.
inline bool start_display() {
  struct Display {
    std::filesystem::path data = std::filesystem::temp_directory_path() /
                                 ("lq-shell-display-data-" + std::to_string(getpid()));
    bool ready = false;
    Display() {
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      ready = gtk_init_check(nullptr, nullptr) != FALSE;
    }
    ~Display() {
      std::error_code ignored;
      std::filesystem::remove_all(data, ignored);
    }
  };
  static Display display;
  return display.ready;
}

// Runs the main loop until `done` holds (true) or `ms` milliseconds have passed (false).
inline bool pump_until(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

}  // namespace lq::shell::test
