#pragma once
// A value under a mutex that remembers when a holder of its lock left by an exception: later
// lockers are told the state may be half-changed (a "poisoned" lock) and refuse to use it.
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace lq {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit operator bool() const { return !poisoned_; }
    bool poisoned() const { return poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    Lock(Lock&& o) noexcept
        : owner_(o.owner_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_), poisoned_(o.poisoned_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;

   private:
    friend class Guarded;
    explicit Lock(Guarded* owner) : Lock(owner, std::unique_lock<std::mutex>(owner->mutex_)) {}
    Lock(Guarded* owner, std::unique_lock<std::mutex> held)
        : owner_(owner), lock_(std::move(held)), exceptions_(std::uncaught_exceptions()), poisoned_(owner->poisoned_) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Takes the lock; test the result: false when an earlier holder unwound while holding it.
  Lock lock() { return Lock(this); }
  // Takes the lock only when it is free at once.
  std::optional<Lock> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return std::optional<Lock>(Lock(this, std::move(held)));
  }
  bool poisoned() const {
    std::lock_guard g(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace lq
