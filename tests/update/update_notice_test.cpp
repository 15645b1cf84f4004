// The start lines in agent.log and the notice after an update.
#include <gtest/gtest.h>

#include <regex>

#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/notify.h"
#include "support/test_env.h"
#include "update/self_update.h"
#include "update/start_line.h"
#include "update/update_notice.h"

namespace nimbrel {
namespace {

// The reference for startLineBuilds: the digits of each match, in order and as text, so "077"
// keeps its zero. [^ ]+ needs at least one character and accepts a newline, so "a\nb (build 12)"
// gives "12" while an empty version gives nothing.
std::vector<std::string> byRegex(const std::string& text) {
  const std::regex pattern("Nimbrel agent [^ ]+ \\(build (\\d+)\\) started");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(StartLines, FindWhatThePatternFinds) {
  const char* const texts[] = {
      "2026/03/01 08:00:00 Nimbrel agent 1.0.1 (build 76) started for Acme (device d)\n"
      "2026/03/01 09:00:00 Nimbrel agent 1.0.1 (build 77) started for Acme (device d)\n",
      "Nimbrel agent  (build 7) started",
      "Nimbrel agent x (build ) started",
      "Nimbrel agent Nimbrel agent 1 (build 5) started",
      "Nimbrel agent a\nb (build 12) started",
      "Nimbrel agent 1.0.1 (build 77) starte",
      "Nimbrel agent 1.0.1 (build 77x) started",
      "Nimbrel agent 1.0.1 (build 77) startedNimbrel agent 2 (build 78) started",
      "Nimbrel agent 1.0.1 (build 077) started, Nimbrel agent 1.0.1 (build 9) started",
  };
  for (const char* text : texts) EXPECT_EQ(startLineBuilds(text), byRegex(text)) << text;
  // A long text without a start line is compared with a fixed empty list, not run through byRegex.
  EXPECT_EQ(startLineBuilds(std::string(300000, 'x')), std::vector<std::string>{});
}

// Each test gets its own sandbox, so log, last-build and notice start out absent. The fake clock
// makes waits on the platform clock pass without real time.
class UpdateNotice : public ::testing::Test {
 protected:
  void writeLog(const std::string& text) {
    ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(stateDir(), "agent.log"), text)));
  }
  std::string lastBuild() { return platform::readFile(box.file("last-build")).value; }
  bool noticed() { return platform::fileExists(notifyPath()); }
  static std::string line(const char* build) {
    return "2026/03/01 08:00:00 Nimbrel agent 1.0.1 (build " + std::string(build) + ") started for Acme (device d)\n";
  }

  testing::AgentSandbox box;
  testing::FakeClock clock{1700000000};
  platform::StopToken stop;
};

TEST_F(UpdateNotice, PreviousBuildIsTheSecondToLastStartLine) {
  EXPECT_EQ(previousBuildFromLog(), "");  // no log
  writeLog(line("77"));
  // A single start line has no predecessor, so the answer is as empty as without a log.
  EXPECT_EQ(previousBuildFromLog(), "");
  writeLog(line("76") + line("77"));
  EXPECT_EQ(previousBuildFromLog(), "76");
  // Only the last 256 KiB are looked at.
  writeLog(line("75") + std::string(262144, '.') + line("77"));
  // The 262144 dots alone fill those 256 KiB, so the line of build 75 lies outside and 77 is left
  // without a predecessor.
  EXPECT_EQ(previousBuildFromLog(), "");
}

// No last-build file exists at first, so the change is seen from the log: 76 before 77.
TEST_F(UpdateNotice, IsShownOnceAfterAChangeOfBuild) {
  writeLog(line("76") + line("77"));
  tellUpdated(stop);
  EXPECT_EQ(lastBuild(), "77");
  ASSERT_TRUE(noticed());
  auto record = notifyRecordFromJson(platform::readFile(notifyPath()).value).value;
  EXPECT_EQ(record.title, "Nimbrel is up to date");
  EXPECT_EQ(record.message,
            "Nimbrel has updated itself to the latest version, 1.0.1 build 77. Your protection continued throughout; "
            "there is nothing you need to do.");
  EXPECT_EQ(record.kind, "info");
  // The next start finds "77" recorded: nothing more.
  ASSERT_TRUE(isOk(platform::removeFile(notifyPath())));
  // The first notice was deleted above, so a file found now could only come from this call.
  tellUpdated(stop);
  EXPECT_FALSE(noticed());
}

// The log alone would call for a notice, 76 before 77. A recorded " 77\n" prevents it, which also
// shows that surrounding white space does not count; a recorded "70" differs and brings the
// notice.
TEST_F(UpdateNotice, TheRecordedBuildWinsOverTheLog) {
  writeLog(line("76") + line("77"));
  ASSERT_TRUE(isOk(platform::writeFile(box.file("last-build"), " 77\n")));
  tellUpdated(stop);
  EXPECT_FALSE(noticed());
  ASSERT_TRUE(isOk(platform::writeFile(box.file("last-build"), "70")));
  tellUpdated(stop);
  EXPECT_TRUE(noticed());
}

TEST_F(UpdateNotice, DryRunRecordsTheBuildButTellsNobody) {
  // Set through the sandbox's env so that it is undone with it; agentEnv's dry run reaches only
  // started agents.
  box.env.set("NIMBREL_DRYRUN", "1");
  writeLog(line("76") + line("77"));
  tellUpdated(stop);
  EXPECT_EQ(lastBuild(), "77");
  EXPECT_FALSE(noticed());
}

TEST_F(UpdateNotice, AStopDuringTheWaitTellsNobody) {
  writeLog(line("76") + line("77"));
  // Requested before the call, so the fake clock's wait returns true at once.
  stop.requestStop();
  tellUpdated(stop);
  // The build is recorded all the same, so a later start of 77 has no change to tell.
  EXPECT_EQ(lastBuild(), "77");
  EXPECT_FALSE(noticed());
}

}  // namespace
}  // namespace nimbrel
