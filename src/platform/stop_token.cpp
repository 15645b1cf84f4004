#include "platform/stop_token.h"

namespace nimbrel::platform {

void StopToken::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
}

bool StopToken::waitFor(std::chrono::nanoseconds limit) const {
  if (stopRequested()) return true;
  if (limit <= std::chrono::nanoseconds::zero()) return false;
  // Far enough for any caller, near enough that now() + limit cannot overflow.
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 366);
  if (limit > kLongest) limit = kLongest;
  std::unique_lock<std::mutex> lock(mutex_);
  // steady_clock: a change of the wall clock neither shortens nor stretches the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return woken_.wait_until(lock, deadline, [this] { return stopRequested(); });
}

}  // namespace nimbrel::platform
