// The removals in this process with recorded system tools: what each one deletes, what it
// runs and in which order, and what it says.
#include "lifecycle/removal.h"

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "lifecycle/folder_removal.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "support/collected_output.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using Args = std::vector<std::string>;
const char kBlockedHosts[] =
    "127.0.0.1 localhost\n"
    "# >>> Nimbrel block list (managed, do not edit) >>>\n"
    "0.0.0.0 ads.example\n"
    "# <<< Nimbrel block list <<<\n";

class Removal : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"reg", "schtasks", "cmd", "netsh", "ipconfig"}) tools.answer(tool, 0);
    box.env.set("NIMBREL_SKIP_ELEVATE", "");
    box.env.set("ProgramFiles", box.dir.path());
    config.deviceId = "dev-1";
    config.server = "http://127.0.0.1:9";
    config.hostsEnforced = true;
    config.isolated = true;
    setConfigPath(box.configPath());
    ASSERT_TRUE(isOk(saveConfig(config)));
    ASSERT_TRUE(isOk(platform::writeFile(box.hostsPath(), kBlockedHosts)));
    for (const char* name : {"agent.json.tmp", "agent.log", "agent.log.old", "pf-isolate.conf"})
      ASSERT_TRUE(isOk(platform::writeFile(box.file(name), "x")));
  }
  bool exists(const std::string& name) { return platform::fileExists(box.file(name)); }
  void expectStateFilesGone() {
    for (const char* name : {"agent.json", "agent.json.tmp", "agent.log", "agent.log.old", "pf-isolate.conf"})
      EXPECT_FALSE(exists(name)) << name;
  }
  /// The arguments of every cmd started, waited for or detached (the folder removal outlives
  /// this process).
  std::vector<Args> cmdRuns() const {
    std::vector<Args> out = tools.calls("cmd");
    for (const auto& call : tools.detached())
      if (call.front() == "cmd") out.emplace_back(call.begin() + 1, call.end());
    return out;
  }

  testing::AgentSandbox box;
  testing::ToolRecorder tools;
  Config config;
};

TEST_F(Removal, ConsoleOrderUndoesEverythingAndDeletesTheTasksItself) {
  ASSERT_TRUE(isOk(platform::writeFile(box.file("alive"), "x")));
  selfUninstall(config);
  expectStateFilesGone();
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, "127.0.0.1 localhost\n");
  ASSERT_FALSE(tools.calls("netsh").empty()) << "isolation was not lifted";
  EXPECT_EQ(tools.calls("netsh").back(),
            (Args{"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"}));
  // The query asks whether an installer package's entry lists the agent (then its program stays).
  EXPECT_EQ(
      tools.calls("reg"),
      (std::vector<Args>{{"delete", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel", "/f"},
                         {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"}}));
  // The status icon's tasks go first; the agent task is deleted, never ended: this process is what it runs.
  EXPECT_EQ(tools.calls("schtasks"), (std::vector<Args>{{"/End", "/TN", "Nimbrel Status Icon"},
                                                        {"/Delete", "/TN", "Nimbrel Status Icon", "/F"},
                                                        {"/End", "/TN", "Nimbrel Guard"},
                                                        {"/Delete", "/TN", "Nimbrel Guard", "/F"},
                                                        {"/Delete", "/TN", "Nimbrel Agent", "/F"}}));
  // The data folder stays while it holds the agent's other files.
  EXPECT_TRUE(exists("alive"));
  // The test program's folder is not named Nimbrel: it stays.
  EXPECT_TRUE(cmdRuns().empty());
}

TEST_F(Removal, StateFolderGoesWhenNothingElseIsInIt) {
  selfUninstall(config);
  EXPECT_FALSE(platform::fileExists(box.dataDir()));
}

TEST_F(Removal, RemoveCleansUpAndSaysSo) {
  testing::CollectedOutput output;
  ASSERT_TRUE(isOk(cmdRemove(output.io)));
  EXPECT_EQ(output.err.str(), "");
  EXPECT_EQ(output.out.str(), "Nimbrel agent removed from this device.\n");
  expectStateFilesGone();
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, "127.0.0.1 localhost\n");
  EXPECT_FALSE(tools.calls("netsh").empty());
  EXPECT_TRUE(cmdRuns().empty());
}

TEST_F(Removal, RemoveGoesOnPastFailuresAndReportsThem) {
  tools.answer("netsh", 1, "The requested operation requires elevation.");
  const std::string hosts = platform::joinPath(box.dir.file("missing"), "hosts");
  box.env.set("NIMBREL_HOSTS", hosts);
  testing::CollectedOutput output;
  platform::setTemporarySuffixForTesting("fixed");  // Windows names the file it could not make
  EXPECT_TRUE(isOk(cmdRemove(output.io)));
  // The hosts file's folder is missing: the system's own words for that, after the path.
  const std::string cannotWrite = platform::replaceFileAtomically(hosts, "", 0644, true).message();
  platform::setTemporarySuffixForTesting("");
  EXPECT_EQ(cannotWrite.rfind("open " + box.dir.file("missing"), 0), 0u) << cannotWrite;
  const std::string err = output.err.str();
  EXPECT_EQ(output.out.str(), "Nimbrel agent removed from this device.\n");
  EXPECT_EQ(err,
            "could not lift isolation: netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: "
            "exit status 1 The requested operation requires elevation.\n"
            "could not clean " +
                hosts + ": " + cannotWrite + "\n");
  expectStateFilesGone();
}

TEST_F(Removal, RemoveWithoutStateFileSaysNothing) {
  ASSERT_TRUE(isOk(platform::removeFile(box.configPath())));
  testing::CollectedOutput output;
  ASSERT_TRUE(isOk(cmdRemove(output.io)));
  EXPECT_EQ(output.out.str(), "");
  EXPECT_EQ(output.err.str(), "");
  // Only tasks, entry, shortcut and status icon go: the rest is left as it was.
  EXPECT_TRUE(exists("agent.log"));
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, kBlockedHosts);
  EXPECT_TRUE(tools.calls("netsh").empty());
}

TEST_F(Removal, WizardDeletesTheInstalledFolderWhereverItRuns) {
  testing::CollectedOutput output;
  wipeInstall(output.io, &config);
  expectStateFilesGone();
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, "127.0.0.1 localhost\n");
  auto calls = cmdRuns();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], delayedRemovalArgs(platform::joinPath(box.dir.path(), "Nimbrel")));
}

TEST_F(Removal, WizardWithoutStateFileLeavesHostsAndFirewallAlone) {
  testing::CollectedOutput output;
  wipeInstall(output.io, nullptr);
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, kBlockedHosts);
  EXPECT_TRUE(tools.calls("netsh").empty());
  EXPECT_EQ(cmdRuns().size(), 1u);
}

TEST_F(Removal, UnattendedRunDeletesNoFolder) {
  box.env.set("NIMBREL_SKIP_ELEVATE", "1");
  testing::CollectedOutput output;
  wipeInstall(output.io, &config);
  EXPECT_TRUE(cmdRuns().empty());
}

TEST_F(Removal, FolderThatCmdWouldMisreadIsLeftWithAMessage) {
  const std::string programFiles = box.dir.file("Tools & more");
  box.env.set("ProgramFiles", programFiles);
  testing::CollectedOutput output;
  wipeInstall(output.io, &config);
  EXPECT_EQ(output.err.str(),
            "the folder " + platform::joinPath(programFiles, "Nimbrel") +
                " was not deleted: its path holds one of the characters ( ) % ! ^ \" < > & | that the command "
                "interpreter would not take as part of a path; delete the folder by hand\n");
  EXPECT_TRUE(cmdRuns().empty());
  expectStateFilesGone();
}

TEST_F(Removal, UnenrollForgetsTheEnrolmentAndTheBlockListOnly) {
  testing::CollectedOutput output;
  ASSERT_TRUE(isOk(cmdUnenroll(output.io)));
  EXPECT_FALSE(exists("agent.json"));
  EXPECT_TRUE(exists("agent.log"));
  EXPECT_EQ(platform::readFile(box.hostsPath()).value, "127.0.0.1 localhost\n");
  EXPECT_TRUE(tools.calls("netsh").empty()) << "isolation stays";
  EXPECT_TRUE(tools.calls("schtasks").empty()) << "the tasks stay";

  Status again = cmdUnenroll(output.io);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "not enrolled");
}

}  // namespace
}  // namespace nimbrel
