#include <windows.h>

#include <mutex>

#include "platform/signals.h"

namespace nimbrel::platform {
namespace {

HANDLE stopEvent = nullptr;  // auto-reset event: the queue of capacity 1
std::once_flag setup;

void makeEvent() { stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

BOOL WINAPI onConsoleEvent(DWORD type) {
  SetEvent(stopEvent);
  // For close, log-off and shutdown Windows ends the process once the handler returns;
  // holding it briefly lets the run loop finish its current step.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(5000);
  return TRUE;
}

}  // namespace

void watchStopSignals() {
  std::call_once(setup, makeEvent);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void raiseStopSignal() {
  std::call_once(setup, makeEvent);
  SetEvent(stopEvent);
}

bool waitForStopSignal(std::chrono::nanoseconds timeout) {
  std::call_once(setup, makeEvent);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  if (ms < 0) ms = 0;
  return WaitForSingleObject(stopEvent, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace nimbrel::platform
