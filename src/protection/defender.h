#pragma once
// Microsoft Defender, driven through its PowerShell cmdlets.
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// Adds Defender's new detections to the pending findings and tells the user.
void collectDefender(const platform::StopToken& stop);
/// Runs a Defender scan of `kind` ("quick" or "full") with the new-file check beside it, then
/// reports. Ends early when `stop` is set.
void runScan(const Config& config, const std::string& kind, const std::string& reason, const platform::StopToken& stop);

}  // namespace nimbrel
