#pragma once
// Administrator rights of this process, and asking Windows for them. The token says whether
// the process has them; ShellExecuteExW with the "runas" verb asks the person (the consent
// prompt) and has Windows start the program elevated. The elevated process is started by
// Windows' own service, not by us: it never inherits a job or a handle of this process.
#include <chrono>
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// What ShellExecuteExW is handed: the program by full path, the verb, its parameters (empty:
/// none). Nothing is quoted into a command line on the way.
struct ShellStart {
  std::string program;
  std::string verb;
  std::string parameters;
  bool operator==(const ShellStart& o) const {
    return program == o.program && verb == o.verb && parameters == o.parameters;
  }
};

class Elevator {
 public:
  virtual ~Elevator() = default;
  /// True when the process token is elevated, or holds the Administrators group enabled (an
  /// administrator with UAC off). An error when the token cannot be read.
  virtual Result<bool> processElevated() = 0;
  /// Hands `start` to the shell and waits at most `limit` for the person's answer. ErrorKind::
  /// Refused when the person declined, TimedOut when no answer came in time.
  virtual Status shellExecute(const ShellStart& start, std::chrono::milliseconds limit) = 0;
};

/// The process's Elevator (the Win32 one on Windows; on the development host: root is
/// elevated, and nothing can be asked) unless a test installed another.
Elevator& elevator();
/// Installs an Elevator for tests; nullptr restores the default.
void setElevatorForTesting(Elevator* e);

}  // namespace nimbrel::platform
