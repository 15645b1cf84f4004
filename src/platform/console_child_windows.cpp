#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/child_start_windows.h"
#include "platform/console_child.h"
#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

// An inheritable copy of one of our standard handles; none when we have no such handle.
WinHandle inheritableCopy(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return WinHandle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return WinHandle();
  return WinHandle(copy);
}

}  // namespace

Status runInConsole(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  if (!isFullWindowsPath(program)) return Error("exec: \"" + program + "\": not a full path", ErrorKind::NotFound);
  std::fflush(stdout);
  std::fflush(stderr);

  // Everything the child starts ends with it at the time limit, and when this process dies.
  WinHandle job = killOnCloseJob();
  if (!job.valid()) return win32Error("exec " + program + ": job object", GetLastError());

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  WinHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  WinHandle out = inheritableCopy(STD_OUTPUT_HANDLE);
  WinHandle err = inheritableCopy(STD_ERROR_HANDLE);
  // Only these handles are inherited, never another thread's pipe that happens to be open.
  ChildStartup startup;
  if (Status st = startup.prepare({nul.get(), out.get(), err.get()}, nul.get(), out.get(), err.get()); !st.ok())
    return Error("exec " + program + ": " + st.message());
  std::wstring app = widen(program);
  std::wstring cmd = commandLineFor(program, args);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so not one instruction of it runs outside.
  BOOL started = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, startup.inheritsHandles(),
                                CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, startup.info(), &pi);
  DWORD startCode = GetLastError();
  if (!started) {
    if (win32ErrorKind(startCode) == ErrorKind::NotFound)
      return Error("exec: \"" + program + "\": executable file not found", ErrorKind::NotFound);
    return win32Error("exec " + program, startCode);
  }
  WinHandle process(pi.hProcess);
  WinHandle thread(pi.hThread);
  if (Status st = resumeInJob(job.get(), pi); !st.ok())
    return Error("exec " + program + ": job object: " + st.message());
  const auto ms = limit.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(limit.count());
  if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) {
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(pi.hProcess, 5000);
    return Error("killed after time-out", ErrorKind::TimedOut);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  if (code != 0) return Error("exit status " + std::to_string(code));
  return ok();
}

}  // namespace nimbrel::platform
