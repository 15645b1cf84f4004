#pragma once
#include <chrono>

#include "base/status.h"

namespace nimbrel {

/// The scheduled task that runs the background agent.
inline constexpr const char* kAgentTaskName = "Nimbrel Agent";

/// How long `stop` waits for the agent to end after its stop event. A check-in in progress
/// finishes first: the heartbeat exchange, a block-list fetch and the reports of its commands,
/// each HTTP exchange limited to 20 s, and the system tools on the way with their own limits;
/// 90 s covers such a check-in against a slow server. Longer work (a self-test run by a command)
/// is cut short by ending the task.
inline constexpr std::chrono::seconds kAgentStopWait{90};

/// Asks the running agent to stop through its stop event, waits for it up to kAgentStopWait,
/// then ends the agent task as well; best effort, always succeeds.
Status stopAgentTask();

}  // namespace nimbrel
