#pragma once
// Waiting for a state that another thread or process reaches without telling anyone: polled,
// with a limit long enough for a heavily loaded machine (it only costs time when the test fails).
#include <chrono>
#include <thread>

namespace lq::app::test {

inline constexpr std::chrono::seconds kLoadedMachineLimit{60};

// Answers whether `reached()` held within `limit`.
template <class Condition>
bool wait_until(Condition reached, std::chrono::milliseconds limit = kLoadedMachineLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() >= end) return reached();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lq::app::test
