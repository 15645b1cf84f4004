#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/child_start_windows.h"
#include "platform/handle_windows.h"
#include "platform/process.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"
#include "platform/windows_command_line.h"

namespace nimbrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run without a time limit looks at its stop request.
constexpr std::chrono::milliseconds kStopPoll{100};
// After the job is ended every writer of the pipe is gone, so the reader sees the end at
// once; this bound only matters if Windows keeps a write end alive elsewhere.
constexpr DWORD kReaderGraceMs = 2000;
// After the child ended by itself: its output is already in the pipe, waiting to be read.
constexpr DWORD kReaderAfterExitMs = 500;

std::string startError(const std::string& program, DWORD code) {
  if (win32ErrorKind(code) == ErrorKind::NotFound)
    return "exec: \"" + program + "\": executable file not found in %PATH%";
  return "exec " + program + ": " + win32ErrorText(code);
}

// The reading side of the pipe, shared by the run and its reader thread, so that a reader
// that cannot be stopped in time can be left behind without touching freed memory.
struct Drain {
  explicit Drain(HANDLE p) : pipe(p) {}
  WinHandle pipe;
  std::mutex lock;
  std::string output;
};

DWORD WINAPI drainPipe(void* arg) {
  std::unique_ptr<std::shared_ptr<Drain>> owned(static_cast<std::shared_ptr<Drain>*>(arg));
  Drain& d = **owned;
  char buf[8192];
  DWORD got = 0;
  while (ReadFile(d.pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    std::lock_guard<std::mutex> guard(d.lock);
    d.output.append(buf, got);
  }
  return 0;
}

enum class Cut { No, TimeLimit, Stop };

// Waits for `object` until the run's deadline or a stop request.
Cut waitFor(HANDLE object, const RunLimit& limit, Clock::time_point deadline) {
  for (;;) {
    auto wait = Clock::duration::max();
    if (limit.timeLimit) wait = std::max(deadline - Clock::now(), Clock::duration::zero());
    if (limit.stopRequested) wait = std::min<Clock::duration>(wait, kStopPoll);
    DWORD ms = wait == Clock::duration::max()
                   ? INFINITE
                   : static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    if (WaitForSingleObject(object, ms) == WAIT_OBJECT_0) return Cut::No;
    if (limit.timeLimit && Clock::now() >= deadline) return Cut::TimeLimit;
    if (limit.stopRequested && limit.stopRequested()) return Cut::Stop;
  }
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const RunLimit& limit,
                         const ProcessOptions& options) {
  const std::string& shown = options.name.empty() ? program : options.name;
  const auto deadline = Clock::now() + limit.timeLimit.value_or(std::chrono::milliseconds::zero());
  ProcessResult result;
  // A relative path would be taken from the current folder, which may be anyone's.
  if (!isFullWindowsPath(program)) {
    result.status = Error("exec: \"" + shown + "\": not a full path", ErrorKind::NotFound);
    return result;
  }
  WinHandle job = killOnCloseJob();
  if (!job.valid()) {
    result.status = win32Error("exec " + shown + ": job object", GetLastError());
    return result;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
    result.status = win32Error("pipe", GetLastError());
    return result;
  }
  auto drain = std::make_shared<Drain>(readEnd);
  WinHandle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  WinHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

  // Only these two handles are inherited, so a child started at the same moment by another
  // thread never holds this pipe open (which would keep the reader below waiting).
  ChildStartup startup;
  if (Status st = startup.prepare({nul.get(), writeEnd}, nul.get(), writeEnd, writeEnd); !st.ok()) {
    result.status = Error("exec " + shown + ": " + st.message());
    return result;
  }
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(program);
  std::wstring cmd = commandLineFor(program, args);
  std::wstring dir = widen(options.workingDir);
  // Suspended until it is in the job, so not one instruction of it runs outside.
  BOOL started = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, startup.inheritsHandles(),
                                CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                dir.empty() ? nullptr : dir.c_str(), startup.info(), &pi);
  DWORD startCode = GetLastError();
  if (!started) {
    result.status = Error(startError(shown, startCode), win32ErrorKind(startCode));
    return result;
  }
  WinHandle process(pi.hProcess);
  WinHandle thread(pi.hThread);
  if (Status st = resumeInJob(job.get(), pi); !st.ok()) {
    result.status = Error("exec " + shown + ": job object: " + st.message());
    return result;
  }
  thread.reset();
  result.started = true;
  writer.reset();

  // Drain the pipe on a thread of our own, so a chatty child never blocks on a full pipe
  // and the read can be cancelled through the thread's handle.
  auto* shared = new std::shared_ptr<Drain>(drain);
  WinHandle drainThread(CreateThread(nullptr, 0, drainPipe, shared, 0, nullptr));
  if (!drainThread.get()) {
    delete shared;
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    result.status = win32Error("exec " + shown + ": reader", GetLastError());
    return result;
  }
  // The child's end is the run's end, not the pipe's: a process it started may hold the pipe
  // open long after (Wine's desktop process, started by the first tool that touches a window,
  // holds it for 30 seconds; on Windows a process that left the job could hold it for ever).
  // What the child wrote is in the pipe by the time it has ended, so the reader then needs
  // only a moment to take it. The wait ends at the deadline or a stop.
  Cut cut = waitFor(pi.hProcess, limit, deadline);
  TerminateJobObject(job.get(), 1);
  WaitForSingleObject(pi.hProcess, kReaderGraceMs);
  const DWORD readerGrace = cut == Cut::No ? kReaderAfterExitMs : kReaderGraceMs;
  for (int attempt = 0; attempt < 20 && WaitForSingleObject(drainThread.get(), readerGrace / 20) != WAIT_OBJECT_0;
       ++attempt)
    CancelSynchronousIo(drainThread.get());
  {
    std::lock_guard<std::mutex> guard(drain->lock);
    result.output = drain->output;
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  if (cut == Cut::TimeLimit) {
    result.status = Error("killed after time-out", ErrorKind::TimedOut);
  } else if (cut == Cut::Stop) {
    result.status = Error("stopped", ErrorKind::Stopped);
  } else if (code != 0) {
    result.status = Error("exit status " + std::to_string(code));
  }
  // Closing the job ends whatever the child left running.
  return result;
}

Status startDetached(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring app = widen(program);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring cmd = widen(options.cmdQuoting ? cmdCommandLine(argv) : windowsCommandLine(argv));
  std::wstring dir = widen(options.workingDir);
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi))
    return Error(startError(program, GetLastError()));
  // Not waited for: its handles are let go at once.
  WinHandle thread(pi.hThread), process(pi.hProcess);
  return ok();
}

}  // namespace nimbrel::platform
