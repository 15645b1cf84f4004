#pragma once
// Interrupt and termination requests (Ctrl+C, Ctrl+Break, SIGTERM; on Windows also console
// close and shutdown) set a stop token. A request that arrives while no watch is alive is kept
// and sets the next watch's token at once, so a stop is never lost.
//
// On Windows a user's log-off reaches every console process of the computer, the SYSTEM
// agent in session 0 too; there it is not a stop. For close and shutdown Windows ends the
// process as soon as the handler returns, so the handler waits, bounded, until the watch is
// destroyed: the owner destroys it when its work has ended cleanly.
#include <memory>

#include "platform/stop_token.h"

namespace nimbrel::platform {

class StopSignalWatch {
 public:
  /// Starts catching the requests for `stop`, which must outlive the watch. One watch at a time.
  explicit StopSignalWatch(StopToken& stop);
  /// Stops catching them (they then stay pending) and lets a waiting console handler return.
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Makes a stop request as a signal would (for tests).
void raiseStopSignal();

}  // namespace nimbrel::platform
