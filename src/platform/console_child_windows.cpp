#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console_child.h"
#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/wide_windows.h"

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

Status runInConsole(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds limit) {
  const bool drivePath = program.size() > 2 && program[1] == ':' && (program[2] == '\\' || program[2] == '/');
  const bool uncPath = program.size() > 2 && program[0] == '\\' && program[1] == '\\';
  if (!drivePath && !uncPath) return Error("exec: \"" + program + "\": not a full path", ErrorKind::NotFound);
  std::fflush(stdout);
  std::fflush(stderr);

  // Everything the child starts ends with it at the time limit, and when this process dies.
  WinHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return Error("exec " + program + ": job object: " + win32ErrorText(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info))
    return Error("exec " + program + ": job object: " + win32ErrorText(GetLastError()));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  WinHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  WinHandle out = inheritableCopy(STD_OUTPUT_HANDLE);
  WinHandle err = inheritableCopy(STD_ERROR_HANDLE);
  // Only these handles are inherited, never another thread's pipe that happens to be open.
  HANDLE inherited[3];
  DWORD count = 0;
  for (const WinHandle* h : {&nul, &out, &err})
    if (h->valid()) inherited[count++] = h->get();

  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuffer(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return Error("exec " + program + ": " + win32ErrorText(GetLastError()));
  if (count > 0 && !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                              count * sizeof(HANDLE), nullptr, nullptr)) {
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return Error("exec " + program + ": " + win32ErrorText(code));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = err.get();
  si.lpAttributeList = attrs;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring app = widen(program);
  std::wstring cmd = widen(windowsCommandLine(argv));
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so not one instruction of it runs outside.
  BOOL started = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, count > 0,
                                CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                                &pi);
  DWORD startCode = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!started) {
    if (startCode == ERROR_FILE_NOT_FOUND || startCode == ERROR_PATH_NOT_FOUND)
      return Error("exec: \"" + program + "\": executable file not found", ErrorKind::NotFound);
    return Error("exec " + program + ": " + win32ErrorText(startCode));
  }
  WinHandle process(pi.hProcess);
  WinHandle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), pi.hProcess)) {
    DWORD code = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);  // a suspended process ends at once
    return Error("exec " + program + ": job object: " + win32ErrorText(code));
  }
  ResumeThread(pi.hThread);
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
