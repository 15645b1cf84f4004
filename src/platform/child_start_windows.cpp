/*
 * Prepares and confines child processes for the code that calls CreateProcessW. A caller makes the
 * job and the start-up block first, creates the process suspended, then passes it to resumeInJob.
 * The ChildStartup must outlive the CreateProcessW call, because the start-up info points into its
 * members.
 */
#include "platform/child_start_windows.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"
#include "platform/windows_command_line.h"

namespace nimbrel::platform {

bool isFullWindowsPath(const std::string& program) {
  // The separator is required: "C:tool.exe" is refused, since it depends on the current folder of
  // drive C. The size test keeps index 2 in range.
  const bool drivePath = program.size() > 2 && program[1] == ':' && (program[2] == '\\' || program[2] == '/');
  const bool uncPath = program.size() > 2 && program[0] == '\\' && program[1] == '\\';
  return drivePath || uncPath;
}

std::wstring commandLineFor(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return widen(windowsCommandLine(argv));
}

WinHandle killOnCloseJob() {
  WinHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    // Saved across the reset, because closing the handle may change the error the caller reads.
    DWORD code = GetLastError();
    job.reset();
    SetLastError(code);
  }
  return job;
}

Status resumeInJob(HANDLE job, const PROCESS_INFORMATION& pi) {
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    DWORD code = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);  // a suspended process ends at once
    return Error(win32ErrorText(code));
  }
  ResumeThread(pi.hThread);
  return ok();
}

ChildStartup::~ChildStartup() {
  // Runs before the members are destroyed, so buffer_, which holds the list, still exists.
  if (listReady_) DeleteProcThreadAttributeList(si_.lpAttributeList);
}

Status ChildStartup::prepare(std::vector<HANDLE> inherited, HANDLE in, HANDLE out, HANDLE err) {
  handles_ = std::move(inherited);
  handles_.erase(std::remove_if(handles_.begin(), handles_.end(),
                                [](HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }),
                 handles_.end());
  si_.StartupInfo.cb = sizeof si_;
  si_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si_.StartupInfo.hStdInput = in;
  si_.StartupInfo.hStdOutput = out;
  si_.StartupInfo.hStdError = err;
  SIZE_T size = 0;
  // This call is expected to fail: with no buffer it only reports the size needed for one
  // attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  buffer_.assign(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return Error(win32ErrorText(GetLastError()));
  si_.lpAttributeList = attrs;
  listReady_ = true;
  // The attribute keeps a pointer to the array in handles_, not a copy. With no handles left it is
  // skipped, and inheritsHandles() then turns inheritance off.
  if (!handles_.empty() && !UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr))
    return Error(win32ErrorText(GetLastError()));
  return ok();
}

}  // namespace nimbrel::platform
