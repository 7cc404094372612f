#pragma once
// A count of things under way (the writes of the process, the program's own threads) that the
// program's end waits to see reach none, with the names of those that have one (the file a write
// makes), for what the end tells it waits for. Its lock is held only over the count and the names.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lq::core {

class UnderWay {
 public:
  void begin(const std::string& name = {}) {
    std::lock_guard held(lock_);
    ++count_;
    if (!name.empty()) names_.insert(name);
  }
  void end(const std::string& name = {}) {
    std::lock_guard held(lock_);
    if (!name.empty())
      if (const auto it = names_.find(name); it != names_.end()) names_.erase(it);
    if (--count_ == 0) none_.notify_all();
  }
  int count() const {
    std::lock_guard held(lock_);
    return count_;
  }
  // The names of those under way that have one, each once, in order.
  std::vector<std::string> names() const {
    std::lock_guard held(lock_);
    std::vector<std::string> out;
    for (const std::string& name : names_)
      if (out.empty() || out.back() != name) out.push_back(name);
    return out;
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
  std::multiset<std::string> names_;
};

}  // namespace lq::core
