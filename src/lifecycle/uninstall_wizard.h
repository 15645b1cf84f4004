#pragma once
// The double-click uninstaller: removes the agent with a one-time code from the console, or
// without one when the console no longer knows this computer.
#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// The uninstall dialogue on the console (also the command `uninstall-wizard`).
Status cmdUninstallWizard(const Output& io);

}  // namespace nimbrel
