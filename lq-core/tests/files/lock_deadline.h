#pragma once
// How long writers of fixed-name files wait for their lock, set for the life of a test's scope.
#include <chrono>

#include "lq/core/files/write.h"

namespace lq::core::test {

// While alive, writers of fixed-name files wait at most `deadline` for the lock (and for a lock
// file's name to be known again).
class LockDeadline {
 public:
  explicit LockDeadline(std::chrono::milliseconds deadline) : old_(detail::replace_lock_deadline(deadline)) {}
  ~LockDeadline() { detail::replace_lock_deadline(old_); }
  LockDeadline(const LockDeadline&) = delete;
  LockDeadline& operator=(const LockDeadline&) = delete;

 private:
  std::chrono::milliseconds old_;
};

}  // namespace lq::core::test
