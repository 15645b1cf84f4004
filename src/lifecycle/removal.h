#pragma once
// Taking the agent off this computer: only with a one-time password that the console confirmed,
// or when the console itself orders it.
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/output.h"

namespace nimbrel {

/// Ok when removal may go ahead: the device is not enrolled, or the console confirmed
/// `password` for this device, freshly and with its signature. Enrolled means a state file in
/// the real program-data folder (platform::programDataFolder), in statusDir() or at
/// defaultConfigPath(), in that order; one that is there but does not load refuses the removal. Sets the state-file
/// path to the file found (else the default); the removal steps after it use that path too.
Status removalAllowed(const std::string& password);
/// Asks for the password on the console (the prompt goes to `io.out`); the typed text,
/// surrounding white space removed.
std::string askUninstallPassword(const Output& io);
/// Commands `uninstall`, `remove`, `unenroll-protected`: the password from the arguments
/// (`args`: every argument of the process), NIMBREL_REMOVE_CODE or the console prompt, then
/// removalAllowed and cmdRemove.
Status cmdUninstall(const Output& io, const std::vector<std::string>& args);
/// Removal once the password check has passed; always succeeds. Steps that fail are told on
/// `io.err`, the end on `io.out`.
Status cmdRemove(const Output& io);
/// Removal by the uninstall wizard: undoes everything the agent changed on this computer and
/// deletes the installed program folder; `config` is null when no state file loads. Best
/// effort, every step; a folder that cannot be scheduled for removal is told on `io.err`.
void wipeInstall(const Output& io, const Config* config);
/// Removal ordered by the console (or after the sixth refused check-in), inside the
/// background agent. Returns when done; the caller ends the process with exit status 0 after
/// joining its threads.
void selfUninstall(const Config& config);
/// Command `unenroll` (after removalAllowed): forgets the enrolment and the block list, leaves
/// the program and its tasks.
Status cmdUnenroll(const Output& io);

}  // namespace nimbrel
