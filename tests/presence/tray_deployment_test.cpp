// The status icon's deployment against recorded schtasks, tasklist, taskkill and PowerShell,
// with a fake clock for its waits and its 30- and 10-minute limits.
#include "presence/tray_deployment.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/version.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/tool_output.h"
#include "platform/utf16.h"
#include "presence/status_texts.h"
#include "support/task_schema.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;
using testing::TempDir;
using Calls = std::vector<std::vector<std::string>>;

constexpr int64_t kStart = 1772719629;
// The row tasklist prints for a running icon. The "none" answer below is also served with exit
// status 0, so the output text has to tell the two apart.
const std::string kRunning = "nimbrel-tray.exe              4242 Console                    1     12,345 K\r\n";
const std::string kNone = "INFO: No tasks are running which match the specified criteria.\r\n";

/// A definition as the text it holds (the document is UTF-16 behind a byte-order mark).
std::string textOf(const TaskDefinition& definition) {
  // Dropping the two mark bytes keeps U+FEFF from appearing in front of the text the tests
  // compare.
  return platform::utf16LeToUtf8(taskDocument(definition, TaskEncoding::Utf16).substr(2));
}
std::string trayLogonTaskXml(const std::string& trayPath) { return textOf(trayLogonTaskDefinition(trayPath)); }
std::string trayNowTaskXml(const std::string& user, const std::string& trayPath) {
  return textOf(trayNowTaskDefinition(user, trayPath));
}

// Fixture in which the external tools are recorded fakes. By default no icon is running, alice is
// logged on and schtasks succeeds; a test steers from there by giving a tool a new answer or by
// setting createStatus_ or queryStatus_.
class TrayDeploymentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder is the fixture's own, so anything found in it later was left behind by
    // the code under test.
    env_.set("TMPDIR", temp_.path());
    tools_.answer("taskkill", 0).answer("tasklist", 0, kNone).answer("powershell", 0, "CONTOSO\\alice\r\n");
    // A schtasks that also keeps a copy of each definition it is handed.
    tools_.respond("schtasks", [this](const std::vector<std::string>& args) {
      // Verbs without a branch below, such as /Run, /End and /Delete, succeed with this 0.
      int status = 0;
      if (args[0] == "/Create") {
        // The copy has to be taken during the call, because the caller deletes the definition file
        // once schtasks has returned.
        kept_ = testing::handedDefinition(args);
        status = createStatus_;
      } else if (args[0] == "/Query") {
        status = queryStatus_;
      }
      return testing::finishedRun(status, "");
    });
  }
  /// schtasks calls by their first two arguments ("/Run Nimbrel Status Icon" as "/Run").
  std::vector<std::string> schtasksVerbs() const {
    std::vector<std::string> out;
    // Index 2 is the task name, behind the /TN switch. A call with fewer than three arguments
    // becomes an empty string instead of reading past its end.
    for (const auto& c : tools_.calls("schtasks")) out.push_back(c.size() < 3 ? "" : c[0] + " " + c[2]);
    return out;
  }
  /// Definitions left in the temporary folder or in the state folder, where they are written.
  std::vector<std::string> tempEntries() const {
    std::vector<std::string> out;
    for (const auto& n : platform::listDir(temp_.path()).value) out.push_back(n);
    // The state folder can hold other files too, so here a name counts when it begins with
    // nimbrel-tray; in the temporary folder any entry counts.
    for (const auto& n : platform::listDir(stateDir()).value)
      if (n.rfind("nimbrel-tray", 0) == 0) out.push_back(n);
    return out;
  }

  AgentSandbox sandbox_;
  TempDir temp_;
  testing::EnvOverride env_;
  testing::ToolRecorder tools_;
  FakeClock clock_{kStart};
  std::string kept_;  // the definition schtasks was handed last
  // Exit statuses the fake gives for /Create and /Query. A /Query status of 1 stands for a task
  // that does not exist yet.
  int createStatus_ = 0, queryStatus_ = 0;
};

TEST(TrayDownloadName, OnlyTheTrayPatternIsAccepted) {
  // The part between "nimbrel-tray-windows-" and ".exe" must be present and holds lower-case
  // letters and digits in the accepted names; upper case, a hyphen or a slash is refused. The
  // whole name must match, so a second ".exe" or a leading "../" fails as well.
  const std::pair<const char*, bool> cases[] = {
      {"nimbrel-tray-windows-amd64.exe", true},      {"nimbrel-tray-windows-arm64.exe", true},
      {"nimbrel-tray-windows-x.exe", true},          {"nimbrel-tray-amd64.exe", false},
      {"nimbrel-tray-windows-amd64", false},         {"nimbrel-tray-windows-.exe", false},
      {"nimbrel-tray-windows-AMD64.exe", false},     {"nimbrel-tray-windows-amd-64.exe", false},
      {"nimbrel-tray-windows-amd64.exe.exe", false}, {"../nimbrel-tray-windows-amd64.exe", false},
      {"nimbrel-tray-windows-a/b.exe", false},       {"", false},
  };
  for (const auto& [name, accepted] : cases) EXPECT_EQ(isTrayDownloadName(name), accepted) << name;
}

TEST(TrayTaskXml, DefinitionsAreExact) {
  // The path holds a space and an ampersand on purpose: the command must come out in quotes, and
  // R&D must become R&amp;D or the XML would be malformed. This definition names a group instead
  // of one user, and Parallel allows several icons at the same time.
  EXPECT_EQ(trayLogonTaskXml("C:\\Program Files\\R&D\\nimbrel-tray.exe"),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <RegistrationInfo><Description>Shows the Nimbrel status icon next to the clock (Dravenor)</Description>"
            "</RegistrationInfo>\n"
            "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\n"
            "  <Principals><Principal id=\"Author\"><GroupId>S-1-5-4</GroupId><RunLevel>LeastPrivilege</RunLevel>"
            "</Principal></Principals>\n"
            "  <Settings><MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
            "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>"
            "PT0S</ExecutionTimeLimit><Enabled>true</Enabled></Settings>\n"
            "  <Actions Context=\"Author\"><Exec><Command>\"C:\\Program Files\\R&amp;D\\nimbrel-tray.exe\"</Command>"
            "<Arguments>tray</Arguments></Exec></Actions>\n"
            "</Task>");
  // The one-off definition names a single user. InteractiveToken makes the task run in the session
  // that user already has, which is where an icon can be seen, and needs no password.
  EXPECT_EQ(trayNowTaskXml("CONTOSO\\alice", "C:\\P\\nimbrel-tray.exe"),
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
            "  <RegistrationInfo><Description>Shows the Nimbrel status icon now (Dravenor)</Description>"
            "</RegistrationInfo>\n"
            "  <Principals><Principal id=\"Author\"><UserId>CONTOSO\\alice</UserId><LogonType>InteractiveToken"
            "</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>\n"
            "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy><DisallowStartIfOnBatteries>false"
            "</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>"
            "PT0S</ExecutionTimeLimit><Hidden>true</Hidden></Settings>\n"
            "  <Actions Context=\"Author\"><Exec><Command>\"C:\\P\\nimbrel-tray.exe\"</Command>"
            "<Arguments>tray</Arguments></Exec></Actions>\n"
            "</Task>");
  const std::string now = trayNowTaskXml("CONTOSO\\alice", "C:\\P\\nimbrel-tray.exe");
  EXPECT_NE(now.find("<Principal id=\"Author\"><UserId>CONTOSO\\alice</UserId><LogonType>InteractiveToken"
                     "</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal>"),
            std::string::npos);
  // With no trigger the task starts when schtasks /Run asks for it and not by itself at a later
  // logon.
  EXPECT_EQ(now.find("<Triggers>"), std::string::npos);
  EXPECT_EQ(now.find("<GroupId>"), std::string::npos);
  EXPECT_NE(now.find("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit><Hidden>true</Hidden></Settings>"),
            std::string::npos);
  EXPECT_NE(now.find("<Description>Shows the Nimbrel status icon now (Dravenor)</Description>"), std::string::npos);
}

TEST_F(TrayDeploymentTest, DefinitionsAreUtf16AndValidAgainstTheTaskSchema) {
  if (auto why = testing::taskSchemaUnavailable(); !why.empty()) GTEST_SKIP() << why;
  createTrayTask("/opt/R&D/nimbrel-tray.exe");
  // Without two bytes there is no byte-order mark to compare, and the test stops here if schtasks
  // was handed no definition.
  ASSERT_GE(kept_.size(), 2u);
  EXPECT_EQ(kept_.substr(0, 2), "\xFF\xFE");
  std::u16string units;
  // Joins the bytes by hand, low byte first: 3C 00 gives 0x003C, the character "<". The casts to
  // unsigned char keep a byte of 0x80 or more from being sign-extended and spoiling the high half.
  // The loop condition leaves a lone last byte unread.
  for (size_t i = 2; i + 1 < kept_.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(kept_[i]) |
                                   (static_cast<unsigned char>(kept_[i + 1]) << 8));
  EXPECT_EQ(platform::toUtf8(units), trayLogonTaskXml("/opt/R&D/nimbrel-tray.exe"));
  EXPECT_TRUE(testing::validTaskDefinition(kept_));

  // This call replaces kept_ with the one-off definition, so the check below covers the second
  // kind.
  startTrayForUser("/opt/R&D/nimbrel-tray.exe");
  EXPECT_TRUE(testing::validTaskDefinition(kept_));
}

TEST_F(TrayDeploymentTest, CreateTrayTaskHandsOverAFileAndDeletesIt) {
  createTrayTask("/opt/nimbrel/nimbrel-tray.exe");
  const Calls calls = tools_.calls("schtasks");
  ASSERT_EQ(calls.size(), 1u);
  // Guards the indexes up to 5 used below.
  ASSERT_EQ(calls[0].size(), 6u);
  EXPECT_EQ(calls[0][0], "/Create");
  EXPECT_EQ(calls[0][2], "Nimbrel Status Icon");
  EXPECT_EQ(calls[0][3], "/XML");
  // Written where only SYSTEM and administrators may write, as the agent's own definition.
  EXPECT_EQ(platform::dirName(calls[0][4]), stateDir());
  // rfind with position 0 is a prefix test, so the name may carry something more after
  // "nimbrel-tray-task.xml".
  EXPECT_EQ(platform::baseName(calls[0][4]).rfind("nimbrel-tray-task.xml", 0), 0u);
  // /F replaces a task of the same name without asking; without it schtasks would prompt, and
  // nobody is there to answer.
  EXPECT_EQ(calls[0][5], "/F");
  EXPECT_TRUE(tempEntries().empty()) << "the definition is deleted after use";
}

TEST_F(TrayDeploymentTest, TrayRunningReadsTasklist) {
  EXPECT_FALSE(trayRunning());
  EXPECT_EQ(tools_.calls("tasklist"), (Calls{{"/FI", "IMAGENAME eq nimbrel-tray.exe", "/NH"}}));
  // The name in capitals must still count as running, so the comparison ignores case.
  tools_.answer("tasklist", 0, "NIMBREL-TRAY.EXE 4242 Console 1 12 K");
  EXPECT_TRUE(trayRunning());
  // The output names the icon, yet the exit status of 1 decides.
  tools_.answer("tasklist", 1, kRunning);
  EXPECT_FALSE(trayRunning()) << "a failing tasklist says nothing";
}

TEST_F(TrayDeploymentTest, StartForUserCreatesRunsAndDeletesTheOneOffTask) {
  startTrayForUser("/opt/nimbrel/nimbrel-tray.exe");
  // The fake answers with the name and a line break. The name must be trimmed before it goes into
  // the definition, which the last check of this test looks at.
  EXPECT_EQ(tools_.calls("powershell"),
            (Calls{{"-NoProfile", "-NonInteractive", "-Command", "(Get-CimInstance Win32_ComputerSystem).UserName"}}));
  EXPECT_EQ(schtasksVerbs(),
            (std::vector<std::string>{"/Create Nimbrel Status Icon Now", "/Run Nimbrel Status Icon Now",
                                      "/Delete Nimbrel Status Icon Now"}));
  EXPECT_EQ(tools_.calls("schtasks")[2], (std::vector<std::string>{"/Delete", "/TN", "Nimbrel Status Icon Now", "/F"}));
  // The wait goes through the fake clock, so it costs the test no real time. Deleting the task at
  // once could take it away before it has started the icon.
  EXPECT_EQ(clock_.nowUnixSeconds(), kStart + 5) << "the task runs 5 seconds before it is deleted";
  EXPECT_TRUE(tempEntries().empty());
  // The 13 characters of CONTOSO\alice take 26 bytes in UTF-16. The length must be given, because
  // a string built from the bare literal would end at the first NUL, after "C".
  EXPECT_NE(kept_.find(std::string("C\0O\0N\0T\0O\0S\0O\0\\\0a\0l\0i\0c\0e\0", 26)), std::string::npos);
}

TEST_F(TrayDeploymentTest, StartForUserRefusesNamesItCannotPutIntoTheDefinition) {
  // Empty and blank answers mean that nobody is logged on. The others carry characters with a
  // meaning in XML, or a carriage return in the middle, where trimming the ends does not reach it.
  const char* names[] = {"", "  \r\n", "CONTOSO&CO\\alice", "A<B\\alice", "A\\ali\"ce", "A\\a\rb"};
  for (const char* name : names) {
    tools_.answer("powershell", 0, name);
    startTrayForUser("/opt/nimbrel/nimbrel-tray.exe");
  }
  // The name is usable this time, but PowerShell failed, so its output must not be used.
  tools_.answer("powershell", 1, "CONTOSO\\alice");
  startTrayForUser("/opt/nimbrel/nimbrel-tray.exe");
  EXPECT_TRUE(tools_.calls("schtasks").empty());
}

// After a failed /Create there is no task, so neither /Run nor /Delete follows. The definition
// file was written before the call and has to go on this path too.
TEST_F(TrayDeploymentTest, AFailedCreateRunsNothingAndStillDeletesTheFile) {
  createStatus_ = 1;
  startTrayForUser("/opt/nimbrel/nimbrel-tray.exe");
  EXPECT_EQ(schtasksVerbs(), (std::vector<std::string>{"/Create Nimbrel Status Icon Now"}));
  EXPECT_TRUE(tempEntries().empty());
}

TEST_F(TrayDeploymentTest, RemoveTrayEndsDeletesAndKillsThenDeletesTheStatusFile) {
  // The file must exist first, or the final check would pass without anything being deleted.
  ASSERT_TRUE(isOk(platform::writeFile(statusPath(), "{}")));
  removeTray();
  // The task is ended before it is deleted, since /End needs a task that still exists. The
  // taskkill below goes by program name and so also reaches an icon that the logon task did not
  // start.
  EXPECT_EQ(tools_.calls("schtasks"),
            (Calls{{"/End", "/TN", "Nimbrel Status Icon"}, {"/Delete", "/TN", "Nimbrel Status Icon", "/F"}}));
  EXPECT_EQ(tools_.calls("taskkill"), (Calls{{"/IM", "nimbrel-tray.exe", "/F"}}));
  EXPECT_FALSE(platform::fileExists(statusPath()));
}

// Fixture for ensureTray, which is called again and again and keeps its times in a TrayDeployment
// that the caller owns. A test that passes the same state twice sees the waiting periods; a new
// state has no lastFetch and may fetch at once.
class EnsureTray : public TrayDeploymentTest {
 protected:
  void SetUp() override {
    // This override replaces the base version, so without the call the fake tools would have no
    // answers.
    TrayDeploymentTest::SetUp();
    trayPath_ = sandbox_.dir.file("nimbrel-tray.exe");
  }
  // Puts a program and the record of its build in place. The two bytes of content are enough
  // because every tool that would start it is a fake. The record is free text, so a test can also
  // store one that holds no number.
  void installTray(const std::string& recordedBuild) {
    ASSERT_TRUE(isOk(platform::writeFile(trayPath_, "MZ", 0755)));
    ASSERT_TRUE(isOk(platform::writeFile(sandbox_.file("tray-build"), recordedBuild)));
  }
  std::string trayPath_;
  const platform::StopToken never_;
  TrayDeployment state_;
};

TEST_F(EnsureTray, DryRunDoesNothing) {
  testing::EnvOverride dry;
  dry.set("NIMBREL_DRYRUN", "1");
  ensureTray(state_, trayPath_, never_);
  // Not even the look at tasklist happens, so the dry run is decided before any tool is called.
  EXPECT_TRUE(tools_.calls("tasklist").empty());
  EXPECT_FALSE(state_.lastFetch.has_value());
}

TEST_F(EnsureTray, RunningIconOfTheCurrentBuildIsLeftAlone) {
  // The space and the line break around the number must not make the current build look outdated.
  installTray(std::string(" ") + buildNumber() + "\n");
  tools_.answer("tasklist", 0, kRunning);
  ensureTray(state_, trayPath_, never_);
  EXPECT_FALSE(state_.lastFetch.has_value()) << "no fetch needed";
  EXPECT_TRUE(tools_.calls("schtasks").empty());
}

TEST_F(EnsureTray, OlderRecordedBuildFetchesAndAFailureWaitsThirtyMinutes) {
  // "70" is older than the current build; the empty record and "seventy" hold no number and count
  // as outdated as well.
  const char* stale[] = {"70", "", "seventy"};
  for (const char* recorded : stale) {
    SCOPED_TRACE(recorded);
    // Each round needs its own state, because the round before ended with a fetch at this very
    // time, which would hold this one back for 30 minutes.
    TrayDeployment state;
    installTray(recorded);
    tools_.answer("tasklist", 0, kRunning);
    ensureTray(state, trayPath_, never_);  // not enrolled: the fetch fails
    ASSERT_TRUE(state.lastFetch.has_value());
    const int64_t first = *state.lastFetch;
    // The first fetch is at minute 0, the second call at minute 29 must not fetch, and the third
    // at minute 31 must.
    clock_.advance(std::chrono::minutes(29));
    ensureTray(state, trayPath_, never_);
    EXPECT_EQ(*state.lastFetch, first) << "not again within 30 minutes";
    clock_.advance(std::chrono::minutes(2));
    ensureTray(state, trayPath_, never_);
    EXPECT_GT(*state.lastFetch, first);
  }
  EXPECT_TRUE(tools_.calls("schtasks").empty()) << "a running icon needs no task";
}

// With no program file the fetch is tried at once. When it fails there is nothing to start, so
// ensureTray returns before it looks at tasklist or touches a task.
TEST_F(EnsureTray, NoProgramAfterAFailedFetchCreatesNothing) {
  ensureTray(state_, trayPath_, never_);
  EXPECT_TRUE(state_.lastFetch.has_value());
  EXPECT_TRUE(tools_.calls("schtasks").empty());
  EXPECT_TRUE(tools_.calls("tasklist").empty());
}

TEST_F(EnsureTray, IconNotRunningRunsTheTaskThenStartsItForTheUserOncePerTenMinutes) {
  installTray(buildNumber());
  queryStatus_ = 1;  // no logon task yet
  ensureTray(state_, trayPath_, never_);
  // The order is the fallback chain: look for the logon task, create it if missing, run it, and
  // when the icon is still not running, start it through the one-off task for the logged-on user.
  EXPECT_EQ(schtasksVerbs(),
            (std::vector<std::string>{"/Query Nimbrel Status Icon", "/Create Nimbrel Status Icon",
                                      "/Run Nimbrel Status Icon", "/Create Nimbrel Status Icon Now",
                                      "/Run Nimbrel Status Icon Now", "/Delete Nimbrel Status Icon Now"}));
  EXPECT_EQ(tools_.calls("powershell").size(), 1u);

  clock_.advance(std::chrono::minutes(9));
  // The logon task now exists, so this pass adds just /Query and /Run: 6 earlier calls and 2 new
  // ones make 8.
  queryStatus_ = 0;
  ensureTray(state_, trayPath_, never_);
  EXPECT_EQ(tools_.calls("powershell").size(), 1u) << "not again within 10 minutes";
  EXPECT_EQ(schtasksVerbs().size(), 8u) << "query and run the existing task only";

  // More than 11 minutes have now passed since the first start for the user, so the 10-minute
  // limit no longer holds it back.
  clock_.advance(std::chrono::minutes(2));
  ensureTray(state_, trayPath_, never_);
  EXPECT_EQ(tools_.calls("powershell").size(), 2u);
}

TEST_F(EnsureTray, TheLogonTaskBringingItUpIsEnough) {
  installTray(buildNumber());
  // tasklist: not running at the first look, running after the task's run.
  int looks = 0;
  tools_.respond("tasklist", [&looks](const std::vector<std::string>&) {
    // The counter is compared before it goes up: the first look sees 0 and gets empty output, the
    // second sees 1 and gets the running row.
    return testing::finishedRun(0, looks++ >= 1 ? kRunning : "");
  });
  ensureTray(state_, trayPath_, never_);
  // The query succeeds, so nothing is created, and no one-off task follows because the second look
  // finds the icon.
  EXPECT_EQ(schtasksVerbs(), (std::vector<std::string>{"/Query Nimbrel Status Icon", "/Run Nimbrel Status Icon"}));
  EXPECT_TRUE(tools_.calls("powershell").empty());
  EXPECT_EQ(clock_.nowUnixSeconds(), kStart + 3) << "three seconds for the icon to come up";
}

}  // namespace
}  // namespace nimbrel
