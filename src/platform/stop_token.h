#pragma once
// The one "please stop" of a run: set once, stays set, seen by any number of threads. Every
// background thread of the agent checks it or waits on it, so that a stop reaches all of them
// and each one ends within its own bound.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace nimbrel::platform {

/// Polled by work that waits on something other than a StopToken (a child process, a network
/// exchange); true ends that work early. Kept a plain function so that whatever stop signal the
/// caller has can be plugged in.
using StopRequested = std::function<bool()>;

class StopToken;

/// Runs `run` when its token is set, on the thread that sets it (at once, in the constructor,
/// when the token is set already), for as long as the callback lives. For a wait the token
/// cannot end by itself, such as a wait on a kernel object. `run` runs under the token's lock:
/// it must neither block nor take a lock nor touch the token.
class StopCallback {
 public:
  StopCallback(const StopToken& token, std::function<void()> run);
  /// Once it returns, `run` is not running and will not run.
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  friend class StopToken;
  const StopToken& token_;
  std::function<void()> run_;
};

/// Ends one waiter's StopToken::waitFor early without stopping anything: a request queue rings
/// it when it takes a request, so its worker waits without looking at the queue every second.
/// It stays rung until taken. One waiter at a time.
class Doorbell {
 public:
  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  /// Thread-safe; wakes the waiter, if any. Not for signal handlers (it takes a lock).
  void ring();
  /// True when rung since the last take(); resets it. Take before looking at the queue, so
  /// that a request made after the look rings again.
  bool take() { return rung_.exchange(false); }
  bool rung() const { return rung_.load(); }

 private:
  friend class StopToken;
  std::mutex mutex_;  // a leaf but for the waiter's stop-token lock, taken inside it
  std::atomic<bool> rung_{false};
  const StopToken* waiter_ = nullptr;
};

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
  /// Waits up to `limit` (on the monotonic clock) for a stop, or for `bell` to be rung (it is
  /// not taken); true when a stop was requested.
  bool waitFor(std::chrono::nanoseconds limit, Doorbell* bell = nullptr) const;
  /// This token as a StopRequested; the token must outlive every copy.
  StopRequested asRequest() const {
    return [this] { return stopRequested(); };
  }

 private:
  friend class Doorbell;
  friend class StopCallback;
  void wake() const;

  std::atomic<bool> set_{false};
  mutable std::mutex mutex_;  // a leaf (lock order: base/process_wide.h)
  mutable std::condition_variable woken_;
  mutable std::vector<StopCallback*> callbacks_;  // under mutex_
};

}  // namespace nimbrel::platform
