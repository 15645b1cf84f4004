/*
 * Runs one callable on a thread that cannot outlive its object: the destructor sets the caller's
 * stop token and then joins, so it blocks until the work has returned.
 */
#include "foundation/background_task.h"

#include <utility>

namespace nimbrel {

BackgroundTask::BackgroundTask(std::string name, platform::StopToken& stop,
                               std::function<void(const platform::StopToken&)> work)
    : name_(std::move(name)), stop_(stop), work_(std::move(work)) {}

BackgroundTask::~BackgroundTask() {
  stop();
  join();
}

void BackgroundTask::start() {
  // Still joinable after the work has returned, so a second start() does nothing until join() was
  // called.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { work_(stop_); });
}

void BackgroundTask::stop() { stop_.requestStop(); }

void BackgroundTask::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace nimbrel
