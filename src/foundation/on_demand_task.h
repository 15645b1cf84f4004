#pragma once
// Work that has a thread only while there is some: ask() starts a thread when none runs, and
// the thread ends once the work has run with no ask() left over. For work that is asked for
// now and then and must not wait for anything else, where a thread that waits all day for the
// next request would hold its stack all day.
#include <functional>
#include <mutex>
#include <thread>

#include "platform/stop_token.h"

namespace nimbrel {

class OnDemandTask {
 public:
  /// `work` runs once per round on the task's thread; it must watch `stop` in every wait and
  /// return soon after it is set.
  OnDemandTask(platform::StopToken& stop, std::function<void(const platform::StopToken&)> work);
  /// Stops and joins.
  ~OnDemandTask();
  OnDemandTask(const OnDemandTask&) = delete;
  OnDemandTask& operator=(const OnDemandTask&) = delete;

  /// Thread-safe. The work runs once more, starting now when no round runs, or right after
  /// the running one: asks that come during a round make one more round, not one each. After
  /// the stop, nothing starts.
  void ask();
  /// Sets the stop and waits for the round that runs, if any.
  void join();
  /// True while a thread runs the work.
  bool running() const;

 private:
  void rounds();

  platform::StopToken& stop_;
  std::function<void(const platform::StopToken&)> work_;
  mutable std::mutex mutex_;  // a leaf but for the thread start in ask() (lock order: base/process_wide.h)
  bool asked_ = false;        // under mutex_, as the two below
  bool running_ = false;
  std::thread thread_;
};

}  // namespace nimbrel
