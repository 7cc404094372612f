#pragma once
// The error routing every device of the layer shares: a failing call's error goes to the
// innermost open scope with a matching filter (the first one it catches is kept), otherwise to
// the uncaptured-error handler; the device-lost callback fires once.
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lq/gpu/layer.h"

namespace lq::gpu {

class ErrorScopes {
 public:
  void push(ErrorFilter filter) {
    std::lock_guard g(mutex_);
    scopes_.emplace_back(filter, std::nullopt);
  }
  std::optional<GpuError> pop() {
    std::lock_guard g(mutex_);
    if (scopes_.empty()) return GpuError{ErrorFilter::Validation, "No error scope is open"};
    auto e = std::move(scopes_.back().second);
    scopes_.pop_back();
    return e;
  }
  void set_uncaptured_handler(ErrorHandler handler) {
    std::lock_guard g(mutex_);
    uncaptured_ = std::move(handler);
  }
  void set_lost_handler(LostHandler handler) {
    std::lock_guard g(mutex_);
    lost_handler_ = std::move(handler);
  }
  void report(GpuError error) {
    ErrorHandler handler;
    {
      std::lock_guard g(mutex_);
      for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        if (it->first != error.kind) continue;
        if (!it->second) it->second = std::move(error);
        return;
      }
      handler = uncaptured_;
    }
    if (handler) handler(error);
  }
  // Marks the device lost; the callback runs on the first call only.
  void lose(const std::string& message) {
    LostHandler handler;
    {
      std::lock_guard g(mutex_);
      if (lost_) return;
      lost_ = true;
      handler = lost_handler_;
    }
    if (handler) handler(LostReason::Unknown, message);
  }
  bool lost() const {
    std::lock_guard g(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<ErrorFilter, std::optional<GpuError>>> scopes_;
  ErrorHandler uncaptured_;
  LostHandler lost_handler_;
  bool lost_ = false;
};

}  // namespace lq::gpu
