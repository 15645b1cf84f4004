// Defender through the real PowerShell lookup of the Windows build. Under Wine powershell.exe
// is a stand-in that runs no cmdlet and prints nothing, which is what a computer whose
// PowerShell cannot load the Defender module looks like; on a real Windows computer the answer
// is that computer's Defender, so these tests run under Wine only.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/stop_token.h"
#include "protection/defender.h"
#include "protection/defender_state_store.h"
#include "support/test_env.h"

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

TEST(DefenderWindows, AScanWithoutDefenderStillRecordsItsNote) {
  if (!underWine()) GTEST_SKIP() << "on real Windows this would start a real Defender scan";
  testing::AgentSandbox sandbox;
  sandbox.env.set("NIMBREL_SCAN_DIRS", sandbox.dir.path());
  testing::FakeClock clock{1772719629};
  changeDefenderState([](DefenderState& s) { s = DefenderState{}; });
  platform::StopToken stop;
  ::testing::internal::CaptureStderr();
  runScan(Config{}, "quick", "start-up scan", stop);
  ::testing::internal::GetCapturedStderr();
  DefenderState s;
  changeDefenderState([&](DefenderState& st) { s = st; });
  EXPECT_EQ(s.lastScanNote, "Microsoft Defender is not in charge on this computer; the file check still runs");
  EXPECT_EQ(s.lastScanKind, "quick (start-up scan)");
  EXPECT_EQ(s.lastScanAt, 1772719629);
}

}  // namespace
}  // namespace nimbrel
