#pragma once
#include "base/status.h"

namespace nimbrel {

/// The scheduled task that runs the background agent.
inline constexpr const char* kAgentTaskName = "Nimbrel Agent";

/// Ends the running agent task; best effort, always succeeds.
Status stopAgentTask();

}  // namespace nimbrel
