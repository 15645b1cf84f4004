#pragma once
// A piece of work on a thread of its own that its owner starts, stops and joins: no thread of
// the agent is detached, so none outlives the command that started it or runs into the
// static destructors at exit.
#include <functional>
#include <string>
#include <thread>

#include "platform/stop_token.h"

namespace nimbrel {

class BackgroundTask {
 public:
  /// `work` runs once on the task's thread; it must watch `stop` in every wait (through
  /// platform::clock().waitFor) and return soon after it is set.
  BackgroundTask(std::string name, platform::StopToken& stop, std::function<void(const platform::StopToken&)> work);
  /// Stops and joins.
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void start();
  /// Sets the task's stop token. The run loop's tasks share the run's token, so they stop
  /// together: a stop of one is a stop of the run.
  void stop();
  /// Waits for the work to return; does nothing when it was never started.
  void join();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  platform::StopToken& stop_;
  std::function<void(const platform::StopToken&)> work_;
  std::thread thread_;
};

}  // namespace nimbrel
