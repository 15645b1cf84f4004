#pragma once
// Administrator rights for the double-click dialogues: asked of Windows through PowerShell's
// Start-Process -Verb RunAs, which starts this program again, elevated, in a new window.
#include <string>

#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

enum class Elevation {
  Elevated,    ///< this process may go on (or NIMBREL_SKIP_ELEVATE is set)
  HandedOver,  ///< an elevated copy was asked for; this process ends at once
};

/// Unless NIMBREL_SKIP_ELEVATE is set: when `net session` fails (no administrator rights),
/// prints `rightsMessage` and a line end to `io.out` and asks PowerShell to start `programPath`
/// elevated. An error only when PowerShell could not do that.
Result<Elevation> ensureElevated(const Output& io, const std::string& rightsMessage, const std::string& programPath);

/// The PowerShell command that starts `programPath` elevated.
std::string elevationCommand(const std::string& programPath);

}  // namespace nimbrel
