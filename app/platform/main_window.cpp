/*
 * Keeps the one shared main window behind a mutex and brings it forward on request; callers get
 * their own shared_ptr, so a window replaced meanwhile stays alive while they use it.
 */
#include "lq/app/platform/main_window.h"

#include <mutex>

namespace lq::app {
namespace {

std::mutex window_mutex;
std::shared_ptr<MainWindow> installed;

}  // namespace

void install_main_window(std::shared_ptr<MainWindow> window) {
  std::lock_guard g(window_mutex);
  installed = std::move(window);
}

std::shared_ptr<MainWindow> main_window() {
  std::lock_guard g(window_mutex);
  return installed;
}

void raise_main_window(bool from_host_job) {
  const auto window = main_window();
  if (!window) return;
  window->set_minimizable();
  if (from_host_job) {
    window->unminimize();
    window->maximize();
    window->set_always_on_top(true);
    window->focus();
  }
  window->set_always_on_top(false);
}

}  // namespace lq::app
