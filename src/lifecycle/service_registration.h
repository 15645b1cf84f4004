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

}  // namespace nimbrel
