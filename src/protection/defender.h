#pragma once
// Microsoft Defender, driven through its PowerShell cmdlets.
#include <cstdint>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/process.h"
#include "platform/stop_token.h"
#include "protection/defender_status.h"

namespace nimbrel {

/// Asks Defender for its status (within kPowerShellTimeLimit, sooner when `stop` says so).
Result<DefenderStatus> defender(const platform::StopRequested& stop = {});

/// Adds Defender's new detections to the pending findings and tells the user.
void collectDefender(const platform::StopToken& stop);
/// Runs a Defender scan of `kind` ("quick" or "full") with the new-file check beside it, then
/// reports. Only one scan runs at a time: a call while another runs does nothing. A stop ends
/// the Defender scan at once; a scan cut short that way is logged but not recorded or reported.
void runScan(const Config& config, const std::string& kind, const std::string& reason, const platform::StopToken& stop);

/// The note of a finished scan: the failure text, or "finished in N seconds" (whole seconds).
std::string scanNote(const std::string& failure, int64_t elapsedNanos);

}  // namespace nimbrel
