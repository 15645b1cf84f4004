#pragma once
// PowerShell as the agent drives Microsoft Defender: the program from the system folder with a
// fixed set of switches, and the quoting for the one kind of outside text that goes into a
// script (a path to scan).
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/process.h"

namespace nimbrel {

/// Runs `script` with PowerShell ("-NoProfile", "-NonInteractive", "-ExecutionPolicy",
/// "Bypass", "-Command", script) and returns its output as UTF-8. Fails when PowerShell cannot
/// be started, ends with a non-zero exit status, or is cut off by `limit`. Scans run
/// untilStopped (a full scan takes hours); queries run with kPowerShellTimeLimit.
Result<std::string> powershell(const std::string& script, const platform::RunLimit& limit);

/// The script that has Defender scan one file (or folder) and swallows its own errors.
std::string customScanScript(const std::string& path);

}  // namespace nimbrel
