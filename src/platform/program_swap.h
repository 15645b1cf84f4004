#pragma once
// Putting a new program file in the place of the running one.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

enum class SwapStep {
  Done,
  Park,  ///< the program could not be kept under the parking name; nothing changed
  Move,  ///< the replacement could not take the program's name; the program is back there
};

struct SwapOutcome {
  SwapStep step = SwapStep::Done;
  Status status;
};

/// Keeps the file at `path` under `parked` (which must not exist) and moves `replacement`
/// onto `path`. On POSIX `parked` is made a second link first and the replacement then takes
/// the name in one rename, so `path` names a whole program at every moment, even when the
/// process dies in between. Windows lets a running program be renamed but never replaced,
/// so there it is two renames back to back, and a failed second one moves the program back.
SwapOutcome swapInFile(const std::string& path, const std::string& replacement, const std::string& parked);

}  // namespace nimbrel::platform
