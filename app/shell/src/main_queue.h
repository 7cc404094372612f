#pragma once
// Hands work to the window's thread in the order it was posted. Every WebKit and GTK call of
// the shell runs there; worker threads post closures instead of touching the window.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace lq::shell {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create();
  // Queues `job` for the main context; jobs run one after another in posting order. Callable
  // from any thread; from the main thread itself the queue is drained at once.
  void post(std::function<void()> job);

 private:
  MainQueue() = default;
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;
};

}  // namespace lq::shell
