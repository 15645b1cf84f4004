#pragma once
// How `nimbrel-agent stop` asks the running background agent to end after its current
// check-in. On Windows a named kernel event that only SYSTEM and Administrators may signal; on
// the development host the agent's process id in a file of its state folder and SIGTERM,
// which the stop-signal watch (signals.h) turns into the same stop token.
//
// The watch has no thread of its own (an idle thread holds its stack all day): on Windows the
// event is seen by a thread that waits in waitFor(), which the run's keep-alive does between
// its rounds.
#include <chrono>
#include <memory>
#include <string>

#include "base/status.h"
#include "platform/stop_token.h"

namespace nimbrel::platform {

class AgentStopEventWatch {
 public:
  /// Makes the event for `stop`, which must outlive the watch. `stateDir` is the agent's state
  /// folder (used on the development host only).
  AgentStopEventWatch(StopToken& stop, const std::string& stateDir);
  ~AgentStopEventWatch();
  AgentStopEventWatch(const AgentStopEventWatch&) = delete;
  AgentStopEventWatch& operator=(const AgentStopEventWatch&) = delete;

  /// Empty while the event is watched; otherwise why not (then only the scheduled task's end
  /// stops the agent, as before).
  const Status& problem() const;

  /// Waits up to `limit` for the token or the event; a signalled event sets the token. True
  /// when the token is set. Without a watched event, the token's own wait.
  bool waitFor(std::chrono::nanoseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Signals the event and waits up to `limit` for the agent that watches it to end. Success
/// when it ended or when no agent watches the event; "timed out" when it still runs after
/// `limit`; another error when it could not be asked.
Status signalAgentStop(const std::string& stateDir, std::chrono::milliseconds limit);

}  // namespace nimbrel::platform
