#pragma once
#include "foundation/config.h"

namespace nimbrel {

/// Removes the agent from this computer and ends the process. Returns only when removal is
/// not possible in this build.
void selfUninstall(const Config& config);

}  // namespace nimbrel
