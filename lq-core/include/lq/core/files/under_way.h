#pragma once
// A count of things under way (the writes of the process, the program's own threads) that the
// program's end waits to see reach none. Its lock is held only over the count.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lq::core {

class UnderWay {
 public:
  void begin() {
    std::lock_guard held(lock_);
    ++count_;
  }
  void end() {
    std::lock_guard held(lock_);
    if (--count_ == 0) none_.notify_all();
  }
  int count() const {
    std::lock_guard held(lock_);
    return count_;
  }
  // Whether none is under way, waited for at most until `deadline`.
  bool wait_for_none(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(lock_);
    return none_.wait_until(held, deadline, [&] { return count_ == 0; });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable none_;
  int count_ = 0;
};

}  // namespace lq::core
