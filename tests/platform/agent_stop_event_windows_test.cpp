// The Windows side of the stop event: who may signal it, and an event made by someone else.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/agent_stop_event.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

/// The part `what` (owner or DACL) of the object's security descriptor, as SDDL.
std::string sddlOf(HANDLE h, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return "<unreadable>";
  LPWSTR text = nullptr;
  std::string out = "<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) {
    out = narrow(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

TEST(AgentStopEventWindows, OnlySystemAndAdministratorsMayUseIt) {
  testing::TempDir dir;
  StopToken stop;
  AgentStopEventWatch watch(stop, dir.path());
  ASSERT_TRUE(watch.problem().ok()) << watch.problem().message();
  const WinHandle h(OpenEventW(READ_CONTROL, FALSE, L"Global\\NimbrelAgentStop"));
  ASSERT_TRUE(h.valid()) << GetLastError();
  const std::string dacl = sddlOf(h.get(), DACL_SECURITY_INFORMATION);
  // Generic-all is stored as the event's full rights; a protected list, nothing inherited.
  EXPECT_TRUE(dacl == "D:P(A;;GA;;;SY)(A;;GA;;;BA)" || dacl == "D:P(A;;0x1f0003;;;SY)(A;;0x1f0003;;;BA)") << dacl;
}

// After an update the old build waits for the new one and still holds the event; the new
// build must take it as its own, so that `stop` reaches the build that does the work.
TEST(AgentStopEventWindows, TheNextAgentTakesTheEventThatTheWaitingOneHolds) {
  testing::TempDir dir;
  StopToken waiting, working;
  AgentStopEventWatch old(waiting, dir.path());
  ASSERT_TRUE(old.problem().ok()) << old.problem().message();
  {
    const WinHandle h(OpenEventW(READ_CONTROL, FALSE, L"Global\\NimbrelAgentStop"));
    ASSERT_TRUE(h.valid()) << GetLastError();
    EXPECT_EQ(sddlOf(h.get(), OWNER_SECURITY_INFORMATION), "O:BA")
        << "Administrators, whatever the token's default owner";
  }

  AgentStopEventWatch fresh(working, dir.path());
  ASSERT_TRUE(fresh.problem().ok()) << fresh.problem().message();
  // Both watches hold the event, so the wait runs to its bound.
  EXPECT_TRUE(signalAgentStop(dir.path(), std::chrono::milliseconds(300)).is(ErrorKind::TimedOut));
  EXPECT_TRUE(fresh.waitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(old.waitFor(std::chrono::seconds(5)));
}

TEST(AgentStopEventWindows, AnEventMadeByAnotherAccountIsNotTrusted) {
  // The check reads the existing event's owner: only SYSTEM, Administrators or the agent's own
  // account are trusted. Wine runs every process as one account, which may own the event, so
  // the other account cannot be played here.
  GTEST_SKIP() << "Wine has one account: an event owned by another user cannot be made";
}

}  // namespace
}  // namespace nimbrel::platform
