// The guard's decisions and the agent's periodic repairs, against recorded tools.
#include "lifecycle/guard.h"

#include <gtest/gtest.h>

#include "foundation/config.h"
#include "foundation/paths.h"
#include "lifecycle/service_registration.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "support/server_recorder.h"
#include "support/task_schema.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using Calls = std::vector<std::vector<std::string>>;
using std::chrono::minutes;
using std::chrono::seconds;

const std::string kKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";

// schtasks calls about the agent's and the guard's own tasks, in order (the status icon's check at the
// end of a guard run has tasks of its own).
Calls taskCalls(const Calls& all) {
  Calls out;
  for (const auto& c : all) {
    if (c[0] != "schtasks") continue;
    for (const auto& a : c)
      if (a == "Nimbrel Agent" || a == "Nimbrel Guard") {
        out.push_back(c);
        break;
      }
  }
  return out;
}

// A sandbox with a saved configuration, without which the guard does nothing, and recorders in
// place of the tools and the server. schtasks gets no answer here because its result steers the
// guard, so the tests set it.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    Config c;
    c.server = "https://console.example";
    c.deviceId = "dev-1";
    c.tenant = "Contoso Ltd";
    ASSERT_TRUE(isOk(saveConfig(c)));
    tools.answer("icacls", 0).answer("reg", 0).answer("powershell", 0);
  }
  std::string tamperNotes() const { return platform::readFile(box.file("tamper.txt")).value; }
  // Returns the modification time the file system gave, so a test can place its fake clock
  // relative to the file instead of waiting.
  int64_t touch(const std::string& name) {
    EXPECT_TRUE(isOk(platform::writeFile(box.file(name), "x")));
    return platform::fileInfo(box.file(name))->modifiedUnix;
  }

  testing::AgentSandbox box;
  testing::ToolRecorder tools;
  // The status icon's check at the end of a guard run asks the server for the icon program.
  testing::ServerRecorder server;
};

// A disabled trigger in the definition makes the guard enable and start the task. Otherwise the
// age of the alive file decides whether to start it, and the age of guard-last whether a note is
// written.
TEST_F(Guard, Decisions) {
  const std::string enabled = "<Task><Settings><Enabled>true</Enabled></Settings></Task>";
  const std::string triggerOff =
      "<Task><Triggers><BootTrigger><Enabled>false</Enabled></BootTrigger></Triggers></Task>";
  const std::vector<std::string> query = {"schtasks", "/Query", "/TN", "Nimbrel Agent", "/XML"};
  const std::vector<std::string> run = {"schtasks", "/Run", "/TN", "Nimbrel Agent"};
  const std::string stopped = " the Nimbrel agent had been stopped; it was started again\n";
  struct Case {
    const char* name;
    std::string queryAnswer;  // the definition `schtasks /Query /XML` prints
    bool alive, guardLast;
    int64_t age;  // of both files when the guard runs
    Calls want;
    std::string note;  // after the time stamp; empty: none
  };
  // Ten seconds counts as fresh and 300 as stale. At 300 a guard-last of the same age still shows
  // that the guard kept running, so the silence is noted as a stop; at 500 the guard itself had
  // paused, as during sleep, so the agent is started without a note. A missing guard-last or alive
  // file gives no note either.
  const std::vector<Case> cases = {
      {"disabled trigger",
       triggerOff,
       true,
       true,
       10,
       {query, {"schtasks", "/Change", "/TN", "Nimbrel Agent", "/ENABLE"}, run},
       " the Nimbrel background task had been disabled; it was switched on again\n"},
      {"fresh alive, first guard run", enabled, true, false, 10, {query}, ""},
      {"stale alive, recent guard-last", enabled, true, true, 300, {query, run}, stopped},
      {"stale alive, no guard-last", enabled, true, false, 300, {query, run}, ""},
      {"stale alive, old guard-last (asleep)", enabled, true, true, 500, {query, run}, ""},
      {"no alive yet", enabled, false, true, 10, {query, run}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ToolRecorder fresh;
    fresh.answer("schtasks", 0).answer("schtasks", 0, c.queryAnswer, "/Query");
    platform::removeFile(box.file("tamper.txt")).ignore();
    platform::removeFile(box.file("alive")).ignore();
    platform::removeFile(box.file("guard-last")).ignore();
    // The file x supplies a time for the case without alive. With an age of 300 the clock below
    // stands 300 seconds after the last of these writes.
    int64_t written = touch("x");
    if (c.alive) written = touch("alive");
    if (c.guardLast) touch("guard-last");
    testing::FakeClock clock(written + c.age);

    cmdGuard();

    EXPECT_EQ(taskCalls(fresh.calls()), c.want);
    if (c.note.empty()) {
      EXPECT_FALSE(platform::fileExists(box.file("tamper.txt")));
    } else {
      EXPECT_EQ(tamperNotes(), platform::rfc3339Utc(written + c.age) + c.note);
    }
    // Written by every run that found the task enabled.
    const bool enabledTask = c.queryAnswer == enabled;
    EXPECT_EQ(platform::fileExists(box.file("guard-last")), enabledTask || c.guardLast);
    if (enabledTask) {
      EXPECT_EQ(platform::readFile(box.file("guard-last")).value, platform::rfc3339Utc(written + c.age));
    }
  }
}

// A failing /Query is taken as a deleted task. The guard then ends what may still run under that
// name, creates the task from a temporary definition file and starts it. The fixed suffix makes
// that file's name predictable.
TEST_F(Guard, DeletedTaskIsRegisteredAgain) {
  platform::setTemporarySuffixForTesting("fixed");
  tools.answer("schtasks", 0).answer("schtasks", 1, "", "/Query");
  testing::FakeClock clock(1772352900);  // 2026-03-01T08:15:00Z
  cmdGuard();
  platform::setTemporarySuffixForTesting("");
  const std::string definition = platform::joinPath(stateDir(), "nimbrel-task.xml.nimbrel-tmp-fixed");
  EXPECT_EQ(taskCalls(tools.calls()), (Calls{{"schtasks", "/Query", "/TN", "Nimbrel Agent", "/XML"},
                                             {"schtasks", "/End", "/TN", "Nimbrel Agent"},
                                             {"schtasks", "/Create", "/TN", "Nimbrel Agent", "/XML", definition, "/F"},
                                             {"schtasks", "/Run", "/TN", "Nimbrel Agent"}}));
  EXPECT_EQ(tamperNotes(), "2026-03-01T08:15:00Z the Nimbrel background task had been deleted; it was put back\n");
}

// A failing query would mean a deleted task, as in the test above, but without the state file the
// guard stops before it asks schtasks anything.
TEST_F(Guard, NotEnrolledDoesNothing) {
  tools.answer("schtasks", 1);
  ASSERT_TRUE(isOk(platform::removeFile(box.configPath())));
  cmdGuard();
  EXPECT_EQ(tools.calls(), Calls{});
  EXPECT_FALSE(platform::fileExists(box.file("tamper.txt")));
}

// Had the guard followed the path set here, it would have found no state and made no calls, as
// when not enrolled. The recorded calls and the restored configPath show that it went back to the
// installed state.
TEST_F(Guard, RunsOnTheInstalledStateWhateverTheConfigOptionSays) {
  tools.answer("schtasks", 1);
  setConfigPath(box.dir.file("elsewhere/agent.json"));  // no state file there
  cmdGuard();
  EXPECT_FALSE(taskCalls(tools.calls()).empty());
  EXPECT_EQ(configPath(), box.configPath());
}

class GuardRepair : public Guard {
 protected:
  void SetUp() override {
    Guard::SetUp();
    // The time of the last repair outlives a test; left in place, it could make the first
    // ensureGuard here skip its repair.
    resetGuardRepairTimeForTesting();
    platform::setTemporarySuffixForTesting("fixed");
    // schtasks keeps the guard definition it is given.
    tools.respond("schtasks", [this](const std::vector<std::string>& args) {
      // Captured during the call, because the temporary file is gone once ensureGuard returns.
      if (args[0] == "/Create") guardDefinition = testing::handedDefinition(args);
      return testing::finishedRun(args[0] == "/Query" ? 1 : 0, "");
    });
  }
  void TearDown() override {
    platform::setTemporarySuffixForTesting("");
    resetGuardRepairTimeForTesting();
  }
  // The calls of one repair, in order. Local System and Administrators get full control that files
  // and folders below inherit; Users may read and run at the data folder itself, but may modify
  // what lies in replies. NoRemove is written only if the registry query found the entry.
  Calls repairs(bool entryExists) const {
    Calls c = {{"icacls", dataDir(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F",
                "*S-1-5-32-545:(RX)"},
               {"icacls", platform::joinPath(dataDir(), "replies"), "/grant", "*S-1-5-32-545:(OI)(CI)M"},
               {"reg", "query", kKey}};
    if (entryExists) c.push_back({"reg", "add", kKey, "/v", "NoRemove", "/t", "REG_DWORD", "/d", "1", "/f"});
    c.push_back({"schtasks", "/Create", "/TN", "Nimbrel Guard", "/XML",
                 platform::joinPath(stateDir(), "nimbrel-guard-task.xml.nimbrel-tmp-fixed"), "/F"});
    return c;
  }
  testing::FakeClock clock{1772352900};
  std::string guardDefinition;
};

// The first call repairs at once. At 29 minutes nothing is added, and that skipped call does not
// restart the interval: one more minute makes 30 since the first repair and doubles the number of
// calls.
TEST_F(GuardRepair, EveryThirtyMinutes) {
  ensureGuard();
  EXPECT_EQ(tools.calls(), repairs(true));
  EXPECT_TRUE(platform::fileInfo(platform::joinPath(dataDir(), "replies"))->isDirectory);
  EXPECT_FALSE(platform::fileExists(platform::joinPath(stateDir(), "nimbrel-guard-task.xml.nimbrel-tmp-fixed")));
  EXPECT_EQ(guardDefinition.substr(0, 2), "\xFF\xFE");
  EXPECT_TRUE(testing::validTaskDefinition(guardDefinition));

  clock.advance(minutes(29));
  ensureGuard();
  EXPECT_EQ(tools.calls().size(), repairs(true).size());
  clock.advance(minutes(1));
  ensureGuard();
  EXPECT_EQ(tools.calls().size(), 2 * repairs(true).size());
}

// Exit code 1 from reg query means there is no entry. As reg add would create one, it is left out
// while the other repairs go on.
TEST_F(GuardRepair, WithoutOurUninstallEntryNothingIsWritten) {
  tools.answer("reg", 1);
  ensureGuard();
  EXPECT_EQ(tools.calls(), repairs(false));
}

TEST_F(GuardRepair, AGuardTaskThatAlreadyExistsIsMadeAgain) {
  // Someone else's task of that name answers a query as well as ours does.
  tools.answer("schtasks", 0);
  ensureGuard();
  EXPECT_EQ(tools.calls(), repairs(true));
  EXPECT_EQ(tools.calls().back()[1], "/Create");
}

// Either variable alone holds the repair back; the first is cleared before the second is tried, so
// neither hides the other.
TEST_F(GuardRepair, NothingInDryRunOrUnattended) {
  testing::EnvOverride env;
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"NIMBREL_DRYRUN", "1"}, {"NIMBREL_SKIP_ELEVATE", "yes"}}) {
    env.set(name, value);
    ensureGuard();
    env.set(name, "");
  }
  EXPECT_EQ(tools.calls(), Calls{});
  ensureGuard();  // the skipped calls did not count as a repair
  EXPECT_EQ(tools.calls(), repairs(true));
}

}  // namespace
}  // namespace nimbrel
