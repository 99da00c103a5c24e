// Mutex-guarded state that marks itself poisoned when a holder throws while holding it.
#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace vm {

// Thrown by lock() on a poisoned guard. what() is "poisoned lock: another task failed inside".
struct PoisonedError : std::runtime_error {
  PoisonedError() : std::runtime_error("poisoned lock: another task failed inside") {}
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  class Lock {
   public:
    Lock(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Lock&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    ~Lock() {
      if (g_ && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Throws PoisonedError when an earlier holder threw while holding the lock.
  Lock lock() {
    Lock l(*this);
    if (poisoned_) throw PoisonedError();
    return l;
  }
  // Runs f(T&) under the lock; an exception from f poisons the guard and propagates.
  template <class F>
  auto with(F&& f) {
    auto l = lock();
    return f(*l);
  }
  bool is_poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_ = false;
};

}  // namespace vm
