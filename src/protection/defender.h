#pragma once
// Microsoft Defender, driven through its PowerShell cmdlets.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/process.h"
#include "platform/stop_token.h"
#include "protection/defender_status.h"

namespace nimbrel {

/// How long a status or detection query may take. Generous on purpose: on a cold or busy
/// computer PowerShell alone takes many seconds to start, and the Defender module's first call
/// starts the WMI provider, which answers slowly while a scan or a definitions update runs. A
/// query that takes longer is reported as a slow Defender, never as a missing one, and a stop
/// still ends it at once. 180 seconds; tests shorten it (zero restores it).
std::chrono::seconds defenderQueryLimit();
void setDefenderQueryLimitForTesting(std::chrono::seconds limit);

/// Asks Defender for its status (within defenderQueryLimit(), sooner when `stop` says so). A
/// query that ran out of time fails with ErrorKind::TimedOut.
Result<DefenderStatus> defender(const platform::StopRequested& stop = {});
/// What a failed status query means, for notes and reports: a time-out says that Defender did
/// not answer in time; any other failure that it is not there.
std::string defenderUnavailableText(const Status& failure);

/// Adds Defender's new detections to the pending findings and tells the user.
void collectDefender(const platform::StopToken& stop);
/// Runs a Defender scan of `kind` ("quick" or "full") with the new-file check beside it, then
/// reports. Only one scan runs at a time: a call while another runs does nothing. A stop ends
/// the Defender scan at once; a scan cut short that way is logged but not recorded or reported.
void runScan(const Config& config, const std::string& kind, const std::string& reason, const platform::StopToken& stop);

/// The note of a finished scan: the failure text, or "finished in N seconds" (whole seconds).
std::string scanNote(const std::string& failure, int64_t elapsedNanos);

}  // namespace nimbrel
