#pragma once
// What the status icon's tooltip, its status box and the status window say, built from the
// status file the agent writes after each check-in.
#include <cstdint>
#include <string>

#include "presence/tray_status.h"

namespace nimbrel {

struct StatusTexts {
  std::string tooltip;  ///< one line
  std::string message;  ///< the longer text; never empty
};

struct ProtectLine {
  std::string sentence;         ///< "Advanced Protection (antivirus): ..."
  std::string tooltipAddition;  ///< "Advanced Protection on", or empty when it is off
};

/// %ProgramData%\Nimbrel\status.json: where a default installation writes the status file.
/// Follows neither NIMBREL_CONFIG nor the `config` option, because the icon runs as the
/// user and cannot know them.
std::string statusPath();

/// Reads the status file anew and returns statusTexts() for it at the current time. A
/// missing, unreadable or undecodable file, or one with `last` 0, gives the "installed" texts.
StatusTexts trayText();

/// The texts for a status at `nowUnix` (Unix seconds); `available` false gives the
/// "installed" texts whatever `status` holds.
StatusTexts statusTexts(bool available, int64_t nowUnix, const TrayStatus& status);

/// The protection sentence and the tooltip addition.
ProtectLine protectLine(const TrayStatus& status);

/// Unix seconds in local time as "5 March 2026, 14:07".
std::string localScanTime(int64_t unixSeconds);

}  // namespace nimbrel
