#pragma once
// Taking the agent off this computer: only with a one-time password that the console confirmed,
// or when the console itself orders it.
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/output.h"

namespace nimbrel {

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
