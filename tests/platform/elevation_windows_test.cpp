// The token read that decides elevation, on Windows itself (under Wine: its administrator).
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/elevation.h"

namespace nimbrel::platform {
namespace {

TEST(ElevationWindows, TheTokenAnswersAndAgreesWithTheAdministratorsGroup) {
  auto elevated = elevator().processElevated();
  ASSERT_TRUE(elevated.ok()) << elevated.error().message();
  // Whatever the token says, it must agree with the group check alone when UAC splits nothing.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  BOOL member = FALSE;
  ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  if (member) EXPECT_TRUE(elevated.value) << "an enabled Administrators group is administrator rights";
}

}  // namespace
}  // namespace nimbrel::platform
