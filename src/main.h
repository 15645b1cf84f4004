#pragma once
// The program's entry: command word, options, and the exit status.
#include <string>
#include <vector>

#include "build_settings.h"
#include "foundation/output.h"

namespace nimbrel {

/// Runs the command line (arguments after the program name) and returns the exit status.
/// `buildRole` picks the dialogue of a start without a command: "uninstaller" opens the
/// uninstall wizard, anything else the installer. Each program passes the role it was built
/// with (NIMBREL_ROLE); the default is the shipped program's. Commands write to the process's
/// standard output and error output.
int runProgram(const std::vector<std::string>& args, const std::string& buildRole = build::kBuildRole);
/// The same, writing to `io`.
int runProgram(const std::vector<std::string>& args, const Output& io,
               const std::string& buildRole = build::kBuildRole);

}  // namespace nimbrel
