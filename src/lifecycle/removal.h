#pragma once
// Taking the agent off this computer: only with a one-time password that the console confirmed.
#include <string>

#include "base/status.h"
#include "foundation/config.h"

namespace nimbrel {

/// Ok when the console confirmed `password` for this device, freshly and with its signature.
Status removalAllowed(const std::string& password);
/// The password typed at the console, surrounding white space removed.
std::string askUninstallPassword();
/// Command `uninstall` / `remove`: asks for the password, removes the agent when it is accepted.
Status cmdRemove();
/// Undoes everything the agent changed on this computer; `config` is null when no state file
/// loads. Best effort, every step.
void wipeInstall(const Config* config);
/// Removal ordered by the console (or after the sixth refused check-in). Returns when done;
/// the caller ends the process with exit status 0 after joining its threads.
void selfUninstall(const Config& config);
/// Command `unenroll`.
Status cmdUnenroll();

}  // namespace nimbrel
