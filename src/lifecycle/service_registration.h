#pragma once
// Registering the background task, the uninstall entry and the Start-menu shortcut.
#include <string>

#include "base/status.h"

namespace nimbrel {

/// The key of this program's uninstall entry.
inline constexpr const char* kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";

struct RegistrationResult {
  std::string message;
  Status status;
};

/// Ok when `program` may be run by a SYSTEM task: it and every folder above it can be changed
/// by SYSTEM, the administrators and TrustedInstaller alone (platform::checkProgramPlace).
/// Refused with a text that says where to put the program.
Status programPlaceForTasks(const std::string& program);

/// Registers the agent task (ending a running agent first), writes the uninstall entry unless
/// an MSI package owns it, makes the Start-menu shortcut and starts the agent. Refused, with
/// nothing registered, when programPlaceForTasks refuses this program's place. The message
/// says what happened; on failure it is empty.
RegistrationResult registerService();
/// Deletes the guard and agent tasks, the uninstall entry, the shortcut and the status icon's
/// tasks; best effort, every step.
void unregisterService();

/// The msi flag: set by the option `msi`, and by registerService when another installer's
/// uninstall entry already shows the agent. Process-wide.
bool msiFlag();
void setMsiFlag(bool on);
/// True when `regQueryOutput` (`reg query ...\Uninstall /s`) shows "Nimbrel Agent" as the
/// DisplayName of a key other than this program's own.
bool msiEntryListed(const std::string& regQueryOutput);
/// True when the programs list shows the agent under an entry other than this program's own:
/// an installer package put it here and removes its files itself. Asks `reg query`.
bool installedByPackage();

}  // namespace nimbrel
