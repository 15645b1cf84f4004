#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/agent_stop_event.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

// One event per computer, in the namespace that every session sees.
const wchar_t kEventName[] = L"Global\\NimbrelAgentStop";
// SYSTEM and Administrators may do everything with it; nobody else may even open it, so no
// user can signal it, wait on it or keep it alive. The owner is named, Administrators, rather
// than left to the creator's token: the next agent (the new build after an update, while the
// old one still holds the event) accepts the event by its owner, and a token's default owner
// is not always one it trusts (Wine gives a group of its own). SYSTEM and elevated
// administrators may make Administrators an object's owner.
const wchar_t kEventSddl[] = L"O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)";
// For an account that may not (an administrator without elevation): the default owner.
const wchar_t kEventSddlDefaultOwner[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr DWORD kPollMs = 250;

Error lastError(const std::string& what) { return win32Error(what, GetLastError()); }

struct LocalMemory {
  PSECURITY_DESCRIPTOR p = nullptr;
  ~LocalMemory() { LocalFree(p); }
};

/// The event, made or opened under `sddl`. GetLastError() tells afterwards why it is null, or
/// ERROR_ALREADY_EXISTS when it was there before.
HANDLE createStopEvent(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // Manual reset: once signalled it stays signalled, like the stop token it feeds.
  HANDLE event = CreateEventW(&sa, TRUE, FALSE, kEventName);
  const DWORD error = GetLastError();
  LocalFree(sd);
  SetLastError(error);
  return event;
}

// A user can make an event of that name before the agent starts, with rights that let them
// signal it whenever they like. An existing event is used only when its owner is SYSTEM,
// Administrators or this program's own account: a user cannot give an object such an owner.
bool ownerIsTrusted(HANDLE event) {
  PSID owner = nullptr;
  LocalMemory sd;
  if (GetSecurityInfo(event, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd.p) !=
          ERROR_SUCCESS ||
      !owner)
    return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) return true;
  const WinHandle token = processToken(TOKEN_QUERY);
  if (!token.valid()) return false;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return false;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

}  // namespace

struct AgentStopEventWatch::Impl {
  StopToken* stop = nullptr;
  WinHandle event;
  WinHandle woken;  // set when the token is set, so that a kernel wait ends on it
  std::optional<StopCallback> onStop;
  Status problem;
};

AgentStopEventWatch::AgentStopEventWatch(StopToken& stop, const std::string&) : impl_(std::make_unique<Impl>()) {
  impl_->stop = &stop;
  WinHandle event(createStopEvent(kEventSddl));
  if (!event.valid() && GetLastError() == ERROR_INVALID_OWNER) event.reset(createStopEvent(kEventSddlDefaultOwner));
  if (!event.valid()) {
    impl_->problem = lastError("could not create the stop event");
    return;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS && !ownerIsTrusted(event.get())) {
    impl_->problem = Error("the stop event exists already and belongs to someone else; not using it");
    return;
  }
  impl_->woken.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl_->woken.valid()) {
    impl_->problem = lastError("could not create the stop event's companion");
    return;
  }
  impl_->event = std::move(event);
  HANDLE woken = impl_->woken.get();
  impl_->onStop.emplace(stop, [woken] { SetEvent(woken); });
}

AgentStopEventWatch::~AgentStopEventWatch() {
  impl_->onStop.reset();
  // The last handle closed ends the event: that is how `stop` learns this agent has ended.
  impl_->event.reset();
}

bool AgentStopEventWatch::waitFor(std::chrono::nanoseconds limit) {
  StopToken& stop = *impl_->stop;
  if (!impl_->event.valid()) return stop.waitFor(limit);
  if (stop.stopRequested()) return true;
  if (limit <= std::chrono::nanoseconds::zero()) return false;
  // Rounded up, so that a caller waiting for a due time does not wake just before it.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  const DWORD timeout = static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1));
  HANDLE handles[2] = {impl_->woken.get(), impl_->event.get()};
  switch (WaitForMultipleObjects(2, handles, FALSE, timeout)) {
    case WAIT_OBJECT_0 + 1: stop.requestStop(); return true;
    case WAIT_FAILED: return stop.waitFor(limit);  // not a loop that spins
    default: return stop.stopRequested();
  }
}

const Status& AgentStopEventWatch::problem() const { return impl_->problem; }

Status signalAgentStop(const std::string&, std::chrono::milliseconds limit) {
  WinHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, kEventName));
  if (!event.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND ? ok() : lastError("could not open the stop event");
  // Signalling an event that someone else made does no harm; waiting on one is bounded.
  BOOL set = SetEvent(event.get());
  DWORD setError = GetLastError();
  event.reset();
  if (!set) return win32Error("could not signal the stop event", setError);

  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    WinHandle still(OpenEventW(SYNCHRONIZE, FALSE, kEventName));
    if (!still.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) return ok();
    still.reset();  // held while waiting, it would keep the event alive
    if (GetTickCount64() >= deadline) return Error("the agent did not end in time", ErrorKind::TimedOut);
    Sleep(kPollMs);
  }
}

}  // namespace nimbrel::platform
