#include "foundation/on_demand_task.h"

#include <system_error>
#include <utility>

namespace nimbrel {

OnDemandTask::OnDemandTask(platform::StopToken& stop, std::function<void(const platform::StopToken&)> work)
    : stop_(stop), work_(std::move(work)) {}

OnDemandTask::~OnDemandTask() { join(); }

void OnDemandTask::ask() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_.stopRequested()) return;
    asked_ = true;
    if (running_) return;  // the running round looks at asked_ before it ends
    // The last round's thread has ended its work and holds no lock: joined below, outside ours.
    finished = std::move(thread_);
    try {
      thread_ = std::thread([this] { rounds(); });  // it waits for our lock before its first look
      running_ = true;
    } catch (const std::system_error&) {
      // No thread to be had now: the request stays asked, and the next ask tries again.
    }
  }
  if (finished.joinable()) finished.join();
}

void OnDemandTask::rounds() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!asked_ || stop_.stopRequested()) {
        running_ = false;
        return;
      }
      asked_ = false;
    }
    work_(stop_);
  }
}

void OnDemandTask::join() {
  stop_.requestStop();
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = std::move(thread_);
  }
  if (last.joinable()) last.join();
}

bool OnDemandTask::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

}  // namespace nimbrel
