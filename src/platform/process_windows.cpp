#include <windows.h>

#include <thread>

#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

using Handle = WinHandle;

std::wstring commandLineFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return widen(windowsCommandLine(argv));
}

std::string startError(const std::string& program, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return "exec: \"" + program + "\": executable file not found in %PATH%";
  return "exec " + program + ": " + win32ErrorText(code);
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> timeout) {
  ProcessResult result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    result.status = Error("pipe: " + win32ErrorText(GetLastError()));
    return result;
  }
  Handle reader(readEnd);
  Handle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

  // Only these two handles are inherited, so a child started at the same moment by another
  // thread never holds this pipe open (which would keep the reader below waiting).
  HANDLE inherited[2] = {nul.get(), writeEnd};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::string attrBuffer(attrSize, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                 nullptr)) {
    result.status = Error("exec " + program + ": " + win32ErrorText(GetLastError()));
    return result;
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = writeEnd;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLineFor(program, args);
  BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                                CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                &si.StartupInfo, &pi);
  DWORD startCode = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!started) {
    result.status = Error(startError(program, startCode));
    return result;
  }
  result.started = true;
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  writer.reset();

  // Drain the pipe on a helper thread so a chatty child never blocks on a full pipe.
  std::string output;
  std::thread drain([&] {
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) output.append(buf, got);
  });
  DWORD waitMs = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
  bool timedOut = WaitForSingleObject(pi.hProcess, waitMs) == WAIT_TIMEOUT;
  if (timedOut) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  drain.join();
  result.output = std::move(output);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  if (timedOut) {
    result.status = Error("killed after time-out");
  } else if (code != 0) {
    result.status = Error("exit status " + std::to_string(code));
  }
  return result;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLineFor(program, args);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi))
    return Error(startError(program, GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok();
}

}  // namespace nimbrel::platform
