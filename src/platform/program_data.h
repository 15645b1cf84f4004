#pragma once
// The computer's program-data folder as the system knows it, for decisions that no setting
// of the calling process may steer.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// On Windows the known folder FOLDERID_ProgramData, never %ProgramData%: any process may set
/// that variable for the programs it starts. On the development host, which has no such
/// folder, $ProgramData (its stand-in everywhere, set by the tests).
Result<std::string> programDataFolder();

}  // namespace nimbrel::platform
