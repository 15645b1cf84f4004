#pragma once
// Registering the background task, the uninstall entry and the Start-menu shortcut.
#include <string>

#include "foundation/error.h"

namespace nimbrel {

struct RegistrationResult {
  std::string message;
  Status error;
};

RegistrationResult registerService();

}  // namespace nimbrel
