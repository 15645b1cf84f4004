#pragma once
// Telling the user once that an update took place.
#include <string>

#include "platform/stop_token.h"

namespace nimbrel {

/// The build number of the start before the current one, from the start lines in the last
/// 256 KiB of agent.log; empty when there is none.
std::string previousBuildFromLog();

/// Records this build in "last-build" and, when the previous start ran another build, tells
/// the user once (after 20 seconds, cut short by `stop`). Nothing in dry-run mode.
void tellUpdated(const platform::StopToken& stop);

}  // namespace nimbrel
