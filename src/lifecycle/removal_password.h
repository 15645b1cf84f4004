#pragma once
// The uninstall password: found on the command line, in the environment or typed, and
// confirmed by the console.
#include <string>
#include <vector>

#include "base/status.h"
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

}  // namespace nimbrel
