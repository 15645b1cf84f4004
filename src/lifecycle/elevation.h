#pragma once
// Administrator rights for the double-click dialogues: whether this process has them comes
// from its token; when it has not, Windows is asked directly (ShellExecuteExW, "runas") to
// start this program again, elevated, in a new window.
#include <chrono>
#include <string>

#include "base/status.h"
#include "foundation/output.h"
#include "platform/elevation.h"

namespace nimbrel {

enum class Elevation {
  Elevated,    ///< this process may go on (or NIMBREL_SKIP_ELEVATE is set)
  HandedOver,  ///< an elevated copy was asked for; this process ends at once
};

/// Windows returns from the consent prompt when the person has answered; a person may take a
/// while to read it, but not forever.
inline constexpr std::chrono::minutes kConsentTimeLimit{10};

/// Unless NIMBREL_SKIP_ELEVATE is set: when the token has no administrator rights, prints
/// `rightsMessage` and a line end to `io.out` and asks Windows to start `programPath`
/// elevated. An elevated process (the copy this started, too) goes on without asking. An
/// error when the token cannot be read (nothing is asked then: a copy that cannot read its
/// own token must not ask again), or when the question failed, was declined or not answered.
Result<Elevation> ensureElevated(const Output& io, const std::string& rightsMessage, const std::string& programPath);

/// What the shell is handed for `programPath`.
platform::ShellStart elevationRequest(const std::string& programPath);

}  // namespace nimbrel
