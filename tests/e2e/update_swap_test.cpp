// A real switch: the running agent (a copy of the built program, build 77) finds build 78 at
// the lab console, updates itself, and the new process checks in with build 78 and tells the
// user once. On Linux and, with NIMBREL_E2E_WINE_AGENT, with the .exe under Wine.
#include <gtest/gtest.h>

#include "foundation/json.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/agent_process.h"
#include "support/enrolled_agent.h"

namespace nimbrel::e2e {
namespace {

/// The build-78 program beside the program under test.
std::string build78() {
  const std::string wine = platform::getEnv("NIMBREL_E2E_WINE_AGENT");
  if (wine.empty()) return NIMBREL_AGENT_78_BIN;
  return platform::joinPath(platform::dirName(wine), "nimbrel-agent-78.exe");
}

Status copyProgram(const std::string& from, const std::string& to) {
  auto bytes = platform::readFile(from);
  if (!bytes.ok()) return bytes.status;
  return platform::writeFile(to, bytes.value, 0755);
}

class UpdateSwap : public EnrolledAgentTest {};

TEST_F(UpdateSwap, TheRunningAgentSwitchesToBuild78) {
  const std::string fileName = underWine() ? "nimbrel-agent-windows-amd64.exe" : "nimbrel-agent-linux-amd64";
  testing::TempDir installed;
  const std::string program = installed.file(underWine() ? "nimbrel-agent.exe" : "nimbrel-agent");
  ASSERT_TRUE(isOk(copyProgram(underWine() ? platform::getEnv("NIMBREL_E2E_WINE_AGENT") : NIMBREL_AGENT_BIN, program)));
  ASSERT_TRUE(platform::fileExists(build78())) << build78();
  lab.admin("POST", "/admin/downloads", {{"name", fileName}, {"path", build78()}});
  lab.admin("POST", "/admin/update", {{"build", 78}, {"file", fileName}, {"version", "1.0.1"}});
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer", {{"agent_build", 78}});
  // Automatic updates on (the sandbox turns them off); the rest stays a dry run.
  agent.home.agentEnv["NIMBREL_NO_AUTOUPDATE"] = "";
  // The notice is not written in dry-run mode; elevation and guard work stay off.
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  // The notice goes by the previous build: this start is build 77's first.
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.file("last-build"), "77")));

  AgentProcess run(agent.home, {"run", "--interval", "15"}, program);
  auto on78 = [&] {
    const Json last = lab.device(agent.deviceId).value("last_heartbeat", Json::object());
    return last.is_object() && last.value("agent_version", "") == "1.0.1 (build 78)";
  };
  if (!waitUntil(on78, std::chrono::seconds(60))) {
    run.stop();
    Finished f = run.wait(std::chrono::seconds(20));
    FAIL() << "no check-in with build 78; log:\n" << agent.log() << "\nstderr:\n" << f.err;
  }
  EXPECT_NE(agent.log().find("updated from build 77 to build 78; restarting"), std::string::npos) << agent.log();
  EXPECT_NE(agent.log().find("Nimbrel agent 1.0.1 (build 78) started"), std::string::npos) << agent.log();
  // The notice comes 20 seconds after the new build's start.
  auto noticed = [&] { return platform::fileExists(agent.home.file("notify.json")); };
  ASSERT_TRUE(waitUntil(noticed, std::chrono::seconds(40))) << agent.log();
  auto record = parseJson(platform::readFile(agent.home.file("notify.json")).value).value;
  EXPECT_EQ(record.value("title", ""), "Nimbrel is up to date");
  EXPECT_EQ(record.value("message", ""),
            "Nimbrel has updated itself to the latest version, 1.0.1 build 78. Your protection continued throughout; "
            "there is nothing you need to do.");
  EXPECT_EQ(platform::readFile(agent.home.file("last-build")).value, "78");

  // `stop` reaches the new build; the old one then ends with its exit status.
  runAgent(agent.home, {"stop"});
  Finished old = run.wait(std::chrono::seconds(60));
  EXPECT_EQ(old.status, 0) << old.err << "\nlog:\n" << agent.log();
  EXPECT_EQ(agent.log().find("the stop event is not watched"), std::string::npos) << agent.log();
  // The parked build is swept by the new one where the system lets a running program's file
  // go (Linux); on Windows it waits for a later start. No candidate is left either way.
  EXPECT_FALSE(platform::fileExists(program + ".new"));
}

}  // namespace
}  // namespace nimbrel::e2e
