#include "lifecycle/removal.h"

#include "foundation/log.h"

namespace nimbrel {

// Removal arrives with the uninstall work; until then the agent says so and stays.
void selfUninstall(const Config&) { logLine("self-removal is not available in this build; the agent stays installed"); }

}  // namespace nimbrel
