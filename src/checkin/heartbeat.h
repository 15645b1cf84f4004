#pragma once
// One check-in of the background agent.
#include "foundation/config.h"

namespace nimbrel {

/// Reports the device facts, acts on the answer, delivers replies and tamper notes, runs the
/// commands and saves the state when it changed. May end the process (removal, restart).
void heartbeat(Config& config);

/// Refusals in a row seen by this process (reset by a successful heartbeat).
int removalCounter();

}  // namespace nimbrel
