// The status icon program from the lab console: the running agent (a copy of the built
// program, in a folder of its own) fetches the signed offer and the program, and keeps it
// beside itself as nimbrel-tray.exe only when signature and digest hold. On Linux and, with
// NIMBREL_E2E_WINE_AGENT, with the .exe under Wine.
#include <gtest/gtest.h>

#include <optional>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "lifecycle/enrollment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/tray_deployment.h"
#include "support/agent_process.h"
#include "support/collected_output.h"
#include "support/enrolled_agent.h"
#include "support/fake_tools.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

const char kServed[] = "nimbrel-tray-windows-amd64.exe";

struct Row {
  const char* name;
  Json offer;          // fields over the default offer
  Json downloadFault;  // null: none
  std::string error;   // the logged error; empty: the program is fetched
};

class TrayFetch : public EnrolledAgentTest {
 protected:
  void SetUp() override {
    // The icon program is a build of the agent itself; here the very program under test.
    auto bytes = platform::readFile(agentProgram());
    ASSERT_TRUE(bytes.ok()) << agentProgram();
    served = bytes.value;
    lab.admin("POST", "/admin/downloads", {{"name", kServed}, {"path", agentProgram()}});
    // Out of dry-run mode, so that the deployment runs; elevation and updates stay off.
    agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  }

  /// Fresh recording tools for one run. Wine cannot start the fakes; there its own stand-ins
  /// of these tools answer.
  void freshTools() {
    tools.reset();
    if (underWine()) return;
    tools.emplace();
    tools->add("schtasks", 0, "SUCCESS");
    tools->add("tasklist", 0, "INFO: No tasks are running which match the specified criteria.\r\n");
    tools->add("taskkill", 0, "");
    tools->add("powershell", 1, "");
  }

  /// What the agent said: its log, and its error stream (where it logs before the log is open).
  std::string said(const std::string& errPath) const { return agent.log() + platform::readFile(errPath).value; }

  std::string served;
  std::optional<testing::FakeTools> tools;
};

TEST_F(TrayFetch, OnlyASignedAndMatchingProgramIsKept) {
  const Row rows[] = {
      {"signed and matching", {}, nullptr, ""},
      {"bad signature", {{"bad_sig", true}}, nullptr, "status icon program did not verify; refused"},
      {"signed for another architecture", {{"arch", "arm64"}}, nullptr, "status icon program did not verify; refused"},
      {"a name outside the pattern",
       {{"file", "nimbrel-tray-amd64.exe"}},
       nullptr,
       "status icon program did not verify; refused"},
      {"a digest mismatch",
       {{"sha256", sha256Hex("something else")}},
       nullptr,
       "status icon program did not match its signed checksum; refused"},
      {"a body cut short",
       {},
       {{"mode", "cut"}, {"cut_at", 1000}},
       "status icon program did not match its signed checksum; refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir installed;
    const std::string program = installed.file(underWine() ? "nimbrel-agent.exe" : "nimbrel-agent");
    ASSERT_TRUE(isOk(platform::writeFile(program, served, 0755)));
    platform::removeFile(agent.home.file("agent.log")).ignore();   // each row reads its own
    platform::removeFile(agent.home.file("tray-build")).ignore();  // as above
    Json offer = {{"build", 77}, {"file", kServed}, {"version", "1.0.1"}};
    for (const auto& [key, value] : row.offer.items()) offer[key] = value;
    lab.admin("POST", "/admin/tray", offer);
    lab.admin("DELETE", "/admin/download-faults");
    if (!row.downloadFault.is_null()) {
      Json fault = row.downloadFault;
      fault["name"] = kServed;
      lab.admin("POST", "/admin/download-faults", fault);
    }
    freshTools();
    const int servedBefore = lab.admin("GET", "/admin/tray").value("offers_served", 0);

    AgentProcess run(agent.home, {"run", "--interval", "60"}, program);
    const std::string errPath = agent.home.dir.file("run-stderr.txt");
    const std::string tray = installed.file("nimbrel-tray.exe");
    bool reached;
    if (row.error.empty()) {
      reached = waitUntil([&] { return platform::fileExists(agent.home.file("tray-build")); },
                          std::chrono::seconds(90));
    } else {
      reached = waitUntil([&] { return said(errPath).find("status icon: " + row.error) != std::string::npos; },
                          std::chrono::seconds(90));
    }
    const std::string before = said(errPath);
    // Wait for the deployment's tools too, so that the stop comes after them.
    if (tools && row.error.empty())
      waitUntil([&] { return tools->calls("schtasks").size() >= 2; }, std::chrono::seconds(30));
    run.stop();
    Finished f = run.wait(std::chrono::seconds(60));
    ASSERT_TRUE(reached) << before << f.err;
    EXPECT_GT(lab.admin("GET", "/admin/tray").value("offers_served", 0), servedBefore);

    std::vector<std::string> entries = platform::listDir(installed.path()).value;
    if (row.error.empty()) {
      EXPECT_EQ(entries, (std::vector<std::string>{platform::baseName(program), "nimbrel-tray.exe"}));
      EXPECT_TRUE(platform::readFile(tray).value == served) << "the stored program is the served one";
      EXPECT_EQ(platform::readFile(agent.home.file("tray-build")).value, "77");
      if (tools) {
        const auto calls = tools->calls("schtasks");
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0][0] + " " + calls[0][2], "/Create Nimbrel Status Icon");
        EXPECT_EQ(calls[1], (std::vector<std::string>{"/Run", "/TN", "Nimbrel Status Icon"}));
      }
    } else {
      // Nothing behind: no program, no partial download, no recorded build.
      EXPECT_EQ(entries, std::vector<std::string>{platform::baseName(program)});
      EXPECT_FALSE(platform::fileExists(agent.home.file("tray-build")));
      if (tools) {
        EXPECT_TRUE(tools->calls("schtasks").empty());
      }
    }
  }
}

// fetchTray in this process, for what a black box cannot arrange: a target that the running
// icon holds (here a folder that cannot be renamed over). The Linux build only.
E2E_IN_PROCESS(TrayFetchInProcess);
class TrayFetchInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CollectedOutput enrolment;  // its message is not what these tests look at
    ASSERT_TRUE(isOk(cmdEnroll(enrolment.io, lab.url(), lab.newCode("Acme Ltd"), false)));
    lab.admin("POST", "/admin/downloads", {{"name", kServed}, {"content", "the icon program"}});
    lab.admin("POST", "/admin/tray", {{"build", 77}, {"file", kServed}, {"version", "1.0.1"}});
    tools.add("schtasks", 0, "SUCCESS");
    tools.add("taskkill", 0, "");
    ASSERT_TRUE(isOk(platform::makeDirs(target + "/held")));
  }
  /// taskkill ends the icon: the target is free afterwards.
  void taskkillFreesTheTarget() {
    const std::string script = platform::joinPath(tools.dir(), "taskkill");
    std::string text = platform::readFile(script).value;
    text.insert(text.rfind("exit 0"), "rm -rf '" + target + "'\n");
    ASSERT_TRUE(isOk(platform::writeFile(script, text, 0755)));
  }

  LabConsole lab;
  testing::AgentSandbox box;
  testing::TempDir folder;
  testing::FakeTools tools;
  const std::string target = folder.file("nimbrel-tray.exe");
};

TEST_F(TrayFetchInProcess, AHeldProgramIsEndedOnceAndThenReplaced) {
  taskkillFreesTheTarget();
  auto fetched = fetchTray(target);
  ASSERT_TRUE(fetched.ok()) << fetched.status.message();
  EXPECT_EQ(fetched.value, 77);
  EXPECT_EQ(platform::readFile(target).value, "the icon program");
  EXPECT_EQ(tools.calls("schtasks"), (std::vector<std::vector<std::string>>{{"/End", "/TN", "Nimbrel Status Icon"}}));
  EXPECT_EQ(tools.calls("taskkill"), (std::vector<std::vector<std::string>>{{"/IM", "nimbrel-tray.exe", "/F"}}));
  EXPECT_EQ(platform::listDir(folder.path()).value, std::vector<std::string>{"nimbrel-tray.exe"});
}

TEST_F(TrayFetchInProcess, AProgramStillHeldStaysAndTheDownloadGoes) {
  auto fetched = fetchTray(target);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.status.message().rfind("rename ", 0), 0u) << "the move's own error: " << fetched.status.message();
  EXPECT_EQ(tools.calls("taskkill").size(), 1u) << "ended once, then given up";
  EXPECT_TRUE(platform::fileExists(target + "/held"));
  EXPECT_EQ(platform::listDir(folder.path()).value, std::vector<std::string>{"nimbrel-tray.exe"});
}

}  // namespace
}  // namespace nimbrel::e2e
