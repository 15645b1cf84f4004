#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/signals.h"

namespace nimbrel::platform {
namespace {

// Signal plumbing is one per process by nature: the console handler is process-wide.
std::mutex targetLock;             // above the stop token's lock (lock order: base/process_wide.h)
StopToken* target = nullptr;       // the live watch's token
std::atomic<bool> pending{false};  // a request that came while no watch was alive
HANDLE workEnded = nullptr;        // manual-reset: set while no watch is alive
std::once_flag setup;

// Windows ends the process this long after it sent the event unless the handler has returned;
// the handler gives the work a little less, so that it returns on its own.
constexpr DWORD kCloseWaitMs = 4500;      // the system allows 5 s for console close
constexpr DWORD kShutdownWaitMs = 19000;  // and 20 s for shutdown

void makeHandles() { workEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr); }

bool inSessionZero() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

void requestStop() {
  std::lock_guard<std::mutex> lock(targetLock);
  if (target) {
    target->requestStop();
  } else {
    pending = true;
  }
}

// Runs on a thread the system creates for each event.
BOOL WINAPI onConsoleEvent(DWORD type) {
  // In session 0 a log-off is some user's, never this program's: the SYSTEM agent stays, and
  // an exit 0 here would never be restarted by the Task Scheduler.
  if (type == CTRL_LOGOFF_EVENT && inSessionZero()) return TRUE;
  requestStop();
  if (type == CTRL_CLOSE_EVENT) WaitForSingleObject(workEnded, kCloseWaitMs);
  if (type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) WaitForSingleObject(workEnded, kShutdownWaitMs);
  return TRUE;
}

}  // namespace

struct StopSignalWatch::Impl {};

StopSignalWatch::StopSignalWatch(StopToken& stop) : impl_(std::make_unique<Impl>()) {
  std::call_once(setup, makeHandles);
  {
    std::lock_guard<std::mutex> lock(targetLock);
    target = &stop;
    if (pending.exchange(false)) stop.requestStop();
  }
  ResetEvent(workEnded);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
  {
    std::lock_guard<std::mutex> lock(targetLock);
    target = nullptr;
  }
  // The handler stays installed: a request from now on is kept for the next watch instead of
  // ending the process half-way through its clean end.
  SetEvent(workEnded);
}

void raiseStopSignal() {
  std::call_once(setup, makeHandles);
  requestStop();
}

}  // namespace nimbrel::platform
