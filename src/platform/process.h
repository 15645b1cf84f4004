#pragma once
// Starting other programs with an argument vector, never through a shell.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/stop_token.h"

namespace nimbrel::platform {

// A StopRequested is polled while a child runs; true ends the child and everything it started.

/// How long a child may run. Every run states one: a time limit, or none for long work that
/// must still end when `stopRequested` says so.
struct RunLimit {
  static RunLimit after(std::chrono::milliseconds limit, StopRequested stop = {}) { return {limit, std::move(stop)}; }
  static RunLimit untilStopped(StopRequested stop) { return {std::nullopt, std::move(stop)}; }

  std::optional<std::chrono::milliseconds> timeLimit;
  StopRequested stopRequested;
};

/// Where a child starts, and how errors name it.
struct ProcessOptions {
  /// The program as error texts show it; empty means the path.
  std::string name;
  /// The child's current folder; empty means ours. Tools start in the system folder, so that
  /// `cmd /c` never finds a program planted in the folder the agent was started from.
  std::string workingDir;
  /// Windows: the command line is built the way cmd.exe reads its own (cmdCommandLine) instead
  /// of by the C runtime's rules. For cmd only, and only when no text from outside holds a cmd
  /// metacharacter.
  bool cmdQuoting = false;
};

struct [[nodiscard]] ProcessResult {
  bool started = false;
  int exitCode = -1;
  std::string output;  ///< standard output and error output together, in arrival order, as the child wrote them
  /// Nothing when the program ran and exited with status 0; otherwise the start failure,
  /// "exit status N", "killed after time-out" or "stopped" (ErrorKind::Stopped).
  Status status;
  /// For a run whose outcome changes nothing (the reason is said beside the call).
  void ignore() const {}
};

/// Runs `program` (a full path: nothing is looked up in the search path) with `args`, waits
/// for it and collects its combined output. The child and every process it starts run as one
/// group (a job object on Windows, a process group here); when the time limit passes or a
/// stop is requested, the whole group is killed and reading ends even if a descendant still
/// holds the output pipe. Descendants left behind by a child that ended are killed too.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const RunLimit& limit,
                         const ProcessOptions& options = {});

/// Starts a program that outlives this process; does not wait. `options.name` is not used.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const ProcessOptions& options = {});

}  // namespace nimbrel::platform
