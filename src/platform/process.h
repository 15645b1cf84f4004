#pragma once
// Starting other programs with an argument vector, never through a shell.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

struct ProcessResult {
  bool started = false;
  int exitCode = -1;
  std::string output;  ///< standard output and error output together, in arrival order
  /// Nothing when the program ran and exited with status 0; otherwise the start failure,
  /// "exit status N", or "killed after time-out".
  Status status;
};

/// Runs `program` (found through the search path when it has no folder part) with `args`,
/// waits for it and collects its combined output. With a time-out the program is killed
/// when it runs longer.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

/// Starts a program that outlives this process; does not wait.
Status startDetached(const std::string& program, const std::vector<std::string>& args);

/// The single command line that makes a Windows program (MSVC runtime rules) receive exactly
/// `argv`: bare arguments stay bare; others are quoted, with backslashes before a quote doubled
/// plus one, and backslashes at the end doubled; an empty argument becomes "".
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace nimbrel::platform
