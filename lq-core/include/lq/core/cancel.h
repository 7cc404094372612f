#pragma once
// Cooperative cancellation: long work tests a shared flag and ends with `Cancelled`.
#include <atomic>

namespace lq::core {

using CancelFlag = std::atomic<bool>;

// The cancellation outcome of a render or of one of its operations.
struct Cancelled {
  bool operator==(const Cancelled&) const = default;
};

inline bool is_cancelled(const CancelFlag* flag) { return flag && flag->load(std::memory_order_relaxed); }

}  // namespace lq::core
