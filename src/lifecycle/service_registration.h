#pragma once
// Registering the background task, the uninstall entry and the Start-menu shortcut.
#include <string>

#include "base/status.h"

namespace nimbrel {

struct RegistrationResult {
  std::string message;
  Status status;
};

RegistrationResult registerService();
/// Deletes the guard and agent tasks and the uninstall entry; best effort, every step.
void unregisterService();

}  // namespace nimbrel
