// shell32 and ole32 are bound by name from the system folder at the moment of asking, as the
// status icon does: the agent's other commands never map them.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/elevation.h"
#include "platform/handle_windows.h"
#include "platform/system_folder.h"
#include "platform/system_function_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

/// One question to the shell, shared by the asking thread and the waiting one.
struct Question {
  std::wstring program, verb, parameters, folder;
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  DWORD error = 0;
};

DWORD WINAPI ask(void* context) {
  std::shared_ptr<Question> q(*static_cast<std::shared_ptr<Question>*>(context));
  delete static_cast<std::shared_ptr<Question>*>(context);
  DWORD error = 0;
  auto coInitializeEx = bindSystemFunction<decltype(&::CoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  auto shellExecuteEx = bindSystemFunction<decltype(&::ShellExecuteExW)>(L"shell32.dll", "ShellExecuteExW");
  if (!shellExecuteEx) {
    error = ERROR_PROC_NOT_FOUND;
  } else {
    // The shell may hand the verb to a COM extension; it asks for an apartment thread.
    if (coInitializeEx) coInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns only when the start is done; NO_UI: errors come back to us,
    // never as a box of the shell's.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = q->verb.c_str();
    info.lpFile = q->program.c_str();
    info.lpParameters = q->parameters.empty() ? nullptr : q->parameters.c_str();
    info.lpDirectory = q->folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (shellExecuteEx(&info)) {
      WinHandle started(info.hProcess);  // only its start was asked for
    } else {
      error = GetLastError();
      if (error == 0) error = ERROR_GEN_FAILURE;
    }
  }
  {
    std::lock_guard<std::mutex> held(q->lock);
    q->done = true;
    q->error = error;
  }
  q->answered.notify_all();
  return 0;
}

class Win32Elevator final : public Elevator {
 public:
  Result<bool> processElevated() override {
    const WinHandle token = processToken(TOKEN_QUERY);
    if (!token.valid()) return win32Error("the process token could not be opened", GetLastError());
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated)
      return true;
    // Without a split token (UAC off) an administrator's token is not marked elevated: the
    // Administrators group, enabled in the token (a filtered token holds it deny-only), says it.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &sidSize))
      return win32Error("the Administrators group could not be named", GetLastError());
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, sid, &member))
      return win32Error("the token's groups could not be read", GetLastError());
    return member != FALSE;
  }

  Status shellExecute(const ShellStart& start, std::chrono::milliseconds limit) override {
    auto q = std::make_shared<Question>();
    q->program = widen(start.program);
    q->verb = widen(start.verb);
    q->parameters = widen(start.parameters);
    q->folder = widen(systemFolder());
    // The consent prompt cannot be withdrawn from outside, so the question runs on a thread of
    // its own and only the wait for it has a bound. After a time-out the caller ends the
    // process, which ends that thread with it.
    auto* context = new std::shared_ptr<Question>(q);
    const WinHandle thread(CreateThread(nullptr, 0, &ask, context, 0, nullptr));
    if (!thread.valid()) {
      const DWORD error = GetLastError();
      delete context;
      return win32Error("no thread could ask for administrator rights", error);
    }
    std::unique_lock<std::mutex> held(q->lock);
    if (!q->answered.wait_for(held, limit, [&] { return q->done; }))
      return Error("nobody answered Windows' request for administrator rights in time", ErrorKind::TimedOut);
    if (q->error == 0) return ok();
    if (q->error == ERROR_CANCELLED) return Error("administrator rights were not given", ErrorKind::Refused);
    return Error(win32ErrorText(q->error));
  }
};

std::atomic<Elevator*> installed{nullptr};

}  // namespace

Elevator& elevator() {
  if (Elevator* e = installed.load()) return *e;
  static Win32Elevator win32;
  return win32;
}

void setElevatorForTesting(Elevator* e) { installed.store(e); }

}  // namespace nimbrel::platform
