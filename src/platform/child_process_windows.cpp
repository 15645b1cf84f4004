#include <windows.h>

#include <cstdlib>
#include <utility>

#include "platform/child_process.h"
#include "platform/child_start_windows.h"
#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {

// The process handle is kept as an opaque pointer by the shared class and ends in the one owner.
ChildProcess::~ChildProcess() { WinHandle(static_cast<HANDLE>(handle_)).reset(); }
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), handle_(std::exchange(other.handle_, nullptr)) {}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    WinHandle(static_cast<HANDLE>(handle_)).reset();
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result<int> ChildProcess::wait() {
  if (!handle_) return Error("no child process to wait for");
  HANDLE h = static_cast<HANDLE>(handle_);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0)
    return win32Error("wait for process " + std::to_string(pid_), GetLastError());
  DWORD code = 1;
  if (!GetExitCodeProcess(h, &code)) code = 1;
  return static_cast<int>(code);
}

Result<ChildProcess> startChildProcess(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  WinHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return win32Error("exec " + program + ": NUL", GetLastError());
  // Only the null device is inherited: the new program gets none of our files or pipes.
  ChildStartup startup;
  if (Status st = startup.prepare({nul.get()}, nul.get(), nul.get(), nul.get()); !st.ok())
    return Error("exec " + program + ": " + st.message());
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(program);
  std::wstring cmd = commandLineFor(program, args);
  BOOL started = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, startup.inheritsHandles(),
                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, startup.info(), &pi);
  DWORD code = GetLastError();
  if (!started) return win32Error("exec " + program, code);
  WinHandle thread(pi.hThread);  // only the process is waited for
  ChildProcess child;
  child.pid_ = pi.dwProcessId;
  child.handle_ = pi.hProcess;
  return Result<ChildProcess>(std::move(child));
}

std::vector<std::string> ownArguments() {
  // The C runtime split the command line for wmain (-municode); the same vector, not a
  // second reading of GetCommandLineW by other rules.
  std::vector<std::string> args;
  for (int i = 1; i < __argc && __wargv; ++i) args.push_back(narrow(__wargv[i]));
  return args;
}

}  // namespace nimbrel::platform
