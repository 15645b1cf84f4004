// `setup` registering the background task and the uninstall entry for real (no dry run):
// on Linux against recording fake tools, under Wine against Wine's own schtasks and reg.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "foundation/version.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "support/agent_process.h"
#include "support/lab_console.h"
#include "support/recording_tools.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

const std::string kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";

platform::ProcessResult underWineRun(const std::vector<std::string>& args) {
  return platform::runProcess(NIMBREL_WINE_RUN, args, platform::RunLimit::after(std::chrono::seconds(60)));
}

std::string winePrefix() {
  std::string prefix = platform::getEnv("WINEPREFIX");
  if (!prefix.empty()) return prefix;
  // scripts/wine-run's default: build/wine-prefix in the repository.
  return platform::dirName(platform::dirName(NIMBREL_WINE_RUN)) + "/build/wine-prefix";
}

E2E_ALONE_UNDER_WINE(Registration);
class Registration : public ::testing::Test {
 protected:
  void SetUp() override { home.agentEnv["NIMBREL_DRYRUN"] = ""; }
  LabConsole lab;
  testing::AgentSandbox home;
};

// A SYSTEM task must not run a program that users can swap: setup refuses such a place before
// it enrols, and says where the program belongs.
TEST_F(Registration, SetupRefusesAProgramInAPlaceUsersCanChange) {
  NIMBREL_SKIP_UNDER_WINE(
      "Wine makes up its descriptors from Unix modes; the Windows rule is shown by "
      "ProgramPlaceOnWindows in the unit tests");
  testing::RecordingTools tools;
  tools.add(tools::kIcacls);
  tools.add(tools::kReg);
  tools.add(tools::kPowerShell);
  tools.add(tools::kSchtasks);
  struct Case {
    const char* name;
    unsigned folderMode, programMode;
  };
  for (const Case& c : {Case{"a folder everyone may write, like Downloads", 0777, 0755},
                        Case{"a program everyone may write", 0755, 0777}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = home.dir.file(std::string("place-") + std::to_string(c.folderMode) + "-" +
                                             std::to_string(c.programMode));
    ASSERT_TRUE(isOk(platform::makeDirs(folder, 0755)));
    const std::string copy = folder + "/nimbrel-agent";
    ASSERT_TRUE(isOk(platform::writeFile(copy, platform::readFile(agentProgram()).value, 0755)));
    ASSERT_TRUE(isOk(platform::setMode(folder, c.folderMode)));
    ASSERT_TRUE(isOk(platform::setMode(copy, c.programMode)));
    Finished r = runAgentAt(copy, home, {"setup", "--server", lab.url(), "--code", lab.newCode()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can be written by group or others"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Copy it to "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Nimbrel"), std::string::npos) << r.err;
    EXPECT_TRUE(tools.calls().empty());
    EXPECT_FALSE(platform::fileExists(home.configPath()));
  }
  EXPECT_TRUE(lab.admin("GET", "/admin/devices").empty());
}

TEST_F(Registration, SetupRegistersWithFakeTools) {
  NIMBREL_SKIP_UNDER_WINE("the recording tools are shell scripts; the Wine case is SetupRegistersWithWinesTools");
  testing::RecordingTools tools;
  tools.add(tools::kIcacls);
  tools.add(tools::kReg, "[ \"$1\" = query ] && exit 1; exit 0");
  tools.add(tools::kPowerShell);
  tools.add(tools::kSchtasks, "[ \"$1\" = /Create ] && cp \"$5\" \"$STATE/definition.xml\"; exit 0");

  Finished r = runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nbackground service registered and started\n"), std::string::npos) << r.out;

  std::vector<std::string> schtasks;
  size_t regAdds = 0;
  for (const auto& call : tools.calls()) {
    if (call[0] == "schtasks") schtasks.push_back(call[1]);
    if (call[0] == "reg" && call[1] == "add") ++regAdds;
  }
  EXPECT_EQ(schtasks, (std::vector<std::string>{"/End", "/Create", "/Run"}));
  EXPECT_EQ(regAdds, 10u);
  const std::string definition = platform::readFile(platform::joinPath(tools.stateDir(), "definition.xml")).value;
  EXPECT_EQ(definition.substr(0, 2), "\xFF\xFE");
  // The definition file is gone, and nothing else was left in the state folder.
  auto left = platform::listDir(home.dataDir());
  ASSERT_TRUE(left.ok());
  for (const auto& name : left.value) EXPECT_EQ(name.find("nimbrel-task.xml"), std::string::npos) << name;
}

// What Wine 8's tools do with the steps of `setup`:
//  - schtasks /Create /XML: the UTF-16 definition is accepted at the first attempt; the task
//    is stored as C:\windows\system32\tasks\<name>.
//  - schtasks /End, /Run and /Query: "unsupported command", exit status 0 without output, so
//    the stored task cannot be read back with /Query /XML; the test reads Wine's stored file.
//  - reg query / add / delete: supported; the uninstall entry is read back with reg query.
//  - icacls and powershell: not really there; both steps are best effort.
TEST_F(Registration, SetupRegistersWithWinesTools) {
  if (!underWine()) GTEST_SKIP() << "needs the Windows build under Wine (NIMBREL_E2E_WINE_AGENT)";
  const std::string storedTask = winePrefix() + "/drive_c/windows/system32/tasks/Nimbrel Agent";
  underWineRun({"schtasks", "/Delete", "/TN", "Nimbrel Agent", "/F"}).status.ignore();  // a leftover of a run before
  underWineRun({"reg", "delete", kUninstallKey, "/f"}).status.ignore();

  Finished r = runAgent(home, {"setup", "--server", lab.url(), "--code", lab.newCode()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nbackground service registered and started\n"), std::string::npos) << r.out;

  // Wine stores its own rewrite of the definition: the description and the settings it knows,
  // but neither trigger, principal nor action (its task service has stubs for those).
  auto stored = platform::readFile(storedTask);
  ASSERT_TRUE(stored.ok()) << storedTask;
  EXPECT_NE(stored.value.find("<Description>Nimbrel endpoint agent (Dravenor)</Description>"), std::string::npos)
      << stored.value;
  EXPECT_NE(stored.value.find("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"), std::string::npos);

  auto entry = underWineRun({"reg", "query", kUninstallKey});
  ASSERT_TRUE(isOk(entry.status)) << entry.output;
  for (const std::string& line :
       std::vector<std::string>{"DisplayName    REG_SZ    Nimbrel Agent", "Publisher    REG_SZ    Dravenor",
                                "DisplayVersion    REG_SZ    1.0.1." + std::string(buildNumber()),
                                "NoRemove    REG_DWORD    0x1", "NoModify    REG_DWORD    0x1",
                                "NoRepair    REG_DWORD    0x1", "UninstallString    REG_SZ    \"",
                                "nimbrel-agent.exe\" remove"})
    EXPECT_NE(entry.output.find(line), std::string::npos) << line << "\n" << entry.output;

  underWineRun({"schtasks", "/Delete", "/TN", "Nimbrel Agent", "/F"}).status.ignore();
  underWineRun({"reg", "delete", kUninstallKey, "/f"}).status.ignore();
}

}  // namespace
}  // namespace nimbrel::e2e
