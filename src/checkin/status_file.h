#pragma once
// status.json: what the agent tells the signed-in user's status icon after each check-in.
#include <string>

#include "foundation/config.h"
#include "presence/tray_status.h"

namespace nimbrel {

/// status.json in the state directory.
std::string statusFilePath();

/// The record for this moment: the state record, the clock, and the protection values read
/// together under the protection lock.
TrayStatus currentTrayStatus(const Config& config);

/// Writes currentTrayStatus() compactly to statusFilePath() with writeShared. Errors are
/// ignored: the icon then sees the old `last` age and shows "not connected".
void writeStatus(const Config& config);

}  // namespace nimbrel
