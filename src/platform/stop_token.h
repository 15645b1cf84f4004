#pragma once
// The one "please stop" of a run: set once, stays set, seen by any number of threads. Every
// background thread of the agent checks it or waits on it, so that a stop reaches all of them
// and each one ends within its own bound.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace nimbrel::platform {

/// Polled by work that waits on something other than a StopToken (a child process, a network
/// exchange); true ends that work early. Kept a plain function so that whatever stop signal the
/// caller has can be plugged in.
using StopRequested = std::function<bool()>;

class StopToken {
 public:
  StopToken() = default;
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  /// Sets the token and wakes every waiter. Later calls change nothing. Thread-safe; not for
  /// signal handlers (it takes a lock).
  void requestStop();
  /// True once requestStop() was called. Never blocks.
  bool stopRequested() const { return set_.load(std::memory_order_acquire); }
  /// Waits up to `limit` (on the monotonic clock) for a stop; true when one was requested.
  bool waitFor(std::chrono::nanoseconds limit) const;
  /// This token as a StopRequested; the token must outlive every copy.
  StopRequested asRequest() const {
    return [this] { return stopRequested(); };
  }

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;  // a leaf (lock order: protection/protection_state.h)
  mutable std::condition_variable woken_;
};

}  // namespace nimbrel::platform
