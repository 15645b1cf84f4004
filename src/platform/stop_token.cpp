#include "platform/stop_token.h"

namespace nimbrel::platform {

void StopToken::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
}

void StopToken::wake() const {
  // Under the lock, so that a waiter between its look and its sleep cannot miss the wake.
  std::lock_guard<std::mutex> lock(mutex_);
  woken_.notify_all();
}

void Doorbell::ring() {
  std::lock_guard<std::mutex> guard(mutex_);
  rung_.store(true);
  if (waiter_) waiter_->wake();
}

bool StopToken::waitFor(std::chrono::nanoseconds limit, Doorbell* bell) const {
  if (stopRequested()) return true;
  if (limit <= std::chrono::nanoseconds::zero() || (bell && bell->rung())) return false;
  // Far enough for any caller, near enough that now() + limit cannot overflow.
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 366);
  if (limit > kLongest) limit = kLongest;
  if (bell) {
    std::lock_guard<std::mutex> guard(bell->mutex_);
    bell->waiter_ = this;
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // steady_clock: a change of the wall clock neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    woken_.wait_until(lock, deadline, [this, bell] { return stopRequested() || (bell && bell->rung()); });
  }
  if (bell) {
    std::lock_guard<std::mutex> guard(bell->mutex_);
    bell->waiter_ = nullptr;
  }
  return stopRequested();
}

}  // namespace nimbrel::platform
