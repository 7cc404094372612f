#pragma once
// A call that must answer at once: should it wait (on a pipe with no writer, say), the test
// program ends with a failure after a deadline instead of hanging the whole test run.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace lq {

// The result of `call()`, or the end of the test program (exit code 1, `what` named on standard
// error) when it has not answered within `deadline`.
template <class Call>
auto answered_within(std::chrono::seconds deadline, const std::string& what, Call&& call) {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock held(lock);
    if (!changed.wait_for(held, deadline, [&] { return done; })) {
      std::fprintf(stderr, "FAILED: %s did not answer within %lld s\n", what.c_str(),
                   static_cast<long long>(deadline.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  auto result = call();
  {
    std::lock_guard held(lock);
    done = true;
  }
  changed.notify_one();
  watchdog.join();
  return result;
}

}  // namespace lq
