#pragma once
// What every way of starting a child process on Windows shares: the full-path rule, the command
// line, a job that ends the whole tree, and a start-up block that passes exactly the handles
// meant for the child.
#include <windows.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "platform/handle_windows.h"

namespace nimbrel::platform {

/// "C:\..." or "\\server\...": a relative name would be looked up in the current folder, which
/// may be anyone's.
bool isFullWindowsPath(const std::string& program);

/// The command line that makes the child's C runtime see `program` and `args` as its argv.
std::wstring commandLineFor(const std::string& program, const std::vector<std::string>& args);

/// A job whose processes all end when its last handle closes: nothing the child starts can
/// outlive the run, even when this process dies. Not valid() on failure (GetLastError says why).
WinHandle killOnCloseJob();

/// Puts the suspended process `pi` into `job` and lets it run, so not one instruction of it runs
/// outside the job. On failure the process is ended and the error says why.
Status resumeInJob(HANDLE job, const PROCESS_INFORMATION& pi);

/// The start-up block of a child that inherits `inherited` and nothing else: an inheritable
/// handle another thread has open at that moment (a pipe, say) never leaks into this child.
class ChildStartup {
 public:
  ChildStartup() = default;
  ChildStartup(const ChildStartup&) = delete;
  ChildStartup& operator=(const ChildStartup&) = delete;
  ~ChildStartup();

  /// `in`, `out` and `err` become the child's standard handles; each must be in `inherited`
  /// (null handles are left out of it).
  Status prepare(std::vector<HANDLE> inherited, HANDLE in, HANDLE out, HANDLE err);
  STARTUPINFOW* info() { return &si_.StartupInfo; }
  /// The bInheritHandles argument of CreateProcessW.
  BOOL inheritsHandles() const { return handles_.empty() ? FALSE : TRUE; }

 private:
  std::vector<HANDLE> handles_;  // must stay in place until the child has started
  std::string buffer_;
  STARTUPINFOEXW si_{};
  bool listReady_ = false;
};

}  // namespace nimbrel::platform
