#include "platform/stop_token.h"

#include <algorithm>
#include <utility>

namespace nimbrel::platform {

void StopToken::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_.exchange(true, std::memory_order_acq_rel)) return;
    for (StopCallback* callback : callbacks_) callback->run_();
  }
  woken_.notify_all();
}

StopCallback::StopCallback(const StopToken& token, std::function<void()> run) : token_(token), run_(std::move(run)) {
  std::lock_guard<std::mutex> lock(token_.mutex_);
  if (token_.stopRequested()) {
    run_();
  } else {
    token_.callbacks_.push_back(this);
  }
}

StopCallback::~StopCallback() {
  // Under the lock that requestStop runs the callbacks under: none is running past this.
  std::lock_guard<std::mutex> lock(token_.mutex_);
  auto& list = token_.callbacks_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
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
