// Defender through the real PowerShell lookup of the Windows build. Under Wine powershell.exe
// is a stand-in that runs no cmdlet and prints nothing, which is what a computer whose
// PowerShell cannot load the Defender module looks like; on a real Windows computer the answer
// is that computer's Defender, so this test runs under Wine only. What the agent makes of each
// answer, that one included, is tested with PowerShell answered in-process (defender_scan_test).
#include <windows.h>

#include <gtest/gtest.h>

#include "protection/defender.h"
#include "protection/defender_status.h"

namespace nimbrel {
namespace {

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(DefenderWindows, WinesPowerShellStandInLeavesDefenderNotInCharge) {
  if (!underWine()) GTEST_SKIP() << "on real Windows the answer is this computer's Defender";
  auto status = defender();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.status.message(), "defender status: unexpected end of JSON input");
  EXPECT_FALSE(defenderInCharge(status));
}

}  // namespace
}  // namespace nimbrel
