#pragma once
// The requests the back end makes of the editor's main window. The window shell installs them
// while its window exists; without a window every request is dropped.
#include <memory>

namespace lq::app {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void set_minimizable() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void focus() = 0;
};

// Installs the window's requests (none removes them).
void install_main_window(std::shared_ptr<MainWindow> window);
// The installed window, or none.
std::shared_ptr<MainWindow> main_window();

// Brings the window forward (unminimised, maximised, focused) when a photo arrived from a host
// job; in every case leaves it not pinned on top.
void raise_main_window(bool from_host_job);

}  // namespace lq::app
