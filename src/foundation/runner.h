#pragma once
// The one way the agent starts a program: Windows tools by full path from the system folder,
// every run with a stated time limit, and the dry-run mode (NIMBREL_DRYRUN=1) for the parts
// that change system settings. Every start goes through the installed ToolRunner, so tests
// can record the argument vectors and answer from a table in-process, on both systems.
#include <chrono>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/process.h"

namespace nimbrel {

/// A Windows tool in the system folder.
struct Tool {
  /// As command lines and errors show it: "netsh".
  std::string name;
  /// Below the system folder, "/" between folders, no ".exe"; empty means `name`.
  std::string location;
};

namespace tools {
inline const Tool kCmd{"cmd", ""};
inline const Tool kIcacls{"icacls", ""};
inline const Tool kIpconfig{"ipconfig", ""};
inline const Tool kMsg{"msg.exe", ""};
inline const Tool kNetsh{"netsh", ""};
inline const Tool kPowerShell{"powershell", "WindowsPowerShell/v1.0/powershell"};
inline const Tool kReg{"reg", ""};
inline const Tool kSchtasks{"schtasks", ""};
inline const Tool kShutdown{"shutdown", ""};
inline const Tool kTasklist{"tasklist", ""};
}  // namespace tools

/// Time limits. A hung tool must never hold up a check-in for long; these are generous for
/// a busy computer and short beside the check-in interval.
/// Tools that change a setting: netsh, schtasks, icacls, ipconfig, msg.exe, shutdown.
inline constexpr std::chrono::seconds kToolTimeLimit{30};
/// Tools that only answer a question: cmd /c ver, cmd /c query user, tasklist, wmic.
inline constexpr std::chrono::seconds kQueryTimeLimit{20};
/// PowerShell takes seconds to start on a cold or busy computer before it does anything.
inline constexpr std::chrono::seconds kPowerShellTimeLimit{60};

/// What a failure of a step under `sh` means to its caller.
enum class OnFailure {
  Report,  ///< returned as "<command line>: <error> <output>"
  Ignore,  ///< a best-effort step: nothing is returned
};

/// Program and arguments joined by single blanks, unquoted: for display only.
std::string commandLineText(const std::string& program, const std::vector<std::string>& args);

/// The tool's full path in the system folder.
std::string toolPath(const Tool& tool);

/// For the parts that change system settings. In dry-run mode appends the command line to
/// `planned` and starts nothing; otherwise runs the tool, waits at most `limit`, and on a
/// failure (start, non-zero exit, time limit) returns "<command line>: <error> <output>"
/// unless told to ignore it. The output of a successful run is dropped.
Status sh(std::vector<std::string>& planned, OnFailure onFailure, const Tool& tool,
          const std::vector<std::string>& args, std::chrono::milliseconds limit);

/// Starts tools and our own programs. The process-wide runner starts real processes; tests
/// install a recorder (setToolRunnerForTesting), the way they install a clock.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  /// Runs `tool` from the system folder, starting in that folder; the output as UTF-8.
  virtual platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                          const platform::RunLimit& limit) = 0;
  /// Runs a program of our own, given by full path; the output as the program wrote it.
  virtual platform::ProcessResult runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                                const platform::RunLimit& limit) = 0;
  /// Starts `tool` so that it outlives this process, in the system folder; does not wait.
  /// `options.cmdQuoting` as for runProcess; its name and folder are the tool's.
  virtual Status startDetachedTool(const Tool& tool, const std::vector<std::string>& args,
                                   const platform::ProcessOptions& options) = 0;
};

/// The process-wide runner (real processes unless a test installed another).
ToolRunner& toolRunner();
/// Installs a runner for tests; nullptr restores the real one.
void setToolRunnerForTesting(ToolRunner* runner);

/// Runs the tool whatever the dry-run switch says (queries, and the few steps that must
/// also run in dry-run mode), waits at most `limit`, and returns its output as UTF-8.
platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit);
/// The same with any limit: work that may take hours (a virus scan) runs with
/// RunLimit::untilStopped, so that it still ends when the agent stops.
platform::ProcessResult runTool(const Tool& tool, const std::vector<std::string>& args,
                                const platform::RunLimit& limit);

/// Runs a program of our own (a full path) whatever the dry-run switch says. Long work runs
/// with RunLimit::untilStopped so that it still ends when the agent stops.
platform::ProcessResult runOwnProgram(const std::string& path, const std::vector<std::string>& args,
                                      const platform::RunLimit& limit);

}  // namespace nimbrel
