/*
 * Looks up three environment switches at each call; an empty NIMBREL_SKIP_ELEVATE counts as unset.
 */
#include "foundation/switches.h"

#include "platform/env.h"

namespace nimbrel::switches {

bool skipElevate() { return !platform::getEnv(kSkipElevate).empty(); }

std::string hostsOverride() { return platform::getEnv(kHosts); }

std::string removeCode() { return platform::getEnv(kRemoveCode); }

}  // namespace nimbrel::switches
