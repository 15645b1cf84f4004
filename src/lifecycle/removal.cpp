#include "lifecycle/removal.h"

#include "foundation/log.h"

namespace nimbrel {

// Removal arrives with the uninstall work; until then the agent says so and stays.
Status removalAllowed(const std::string&) { return Error("removal is not available in this build yet"); }
std::string askUninstallPassword() { return ""; }
Status cmdRemove() { return Error("removal is not available in this build yet"); }
void wipeInstall(const Config*) {}
void selfUninstall(const Config&) { logLine("self-removal is not available in this build; the agent stays installed"); }
Status cmdUnenroll() { return Error("the unenroll command is not available in this build yet"); }

}  // namespace nimbrel
