// A real switch: the running agent (a copy of the built program, build 77) finds build 78 at
// the lab console, updates itself, and the new process checks in with build 78 and tells the
// user once. On Linux and, with NIMBREL_E2E_WINE_AGENT, with the .exe under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "foundation/json.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/agent_process.h"
#include "support/enrolled_agent.h"
#include "support/wine_suites.h"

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

E2E_ALONE_UNDER_WINE(UpdateSwap);
class UpdateSwap : public EnrolledAgentTest {
 protected:
  /// A copy of the program under test in a folder of its own, which an update may replace.
  std::string installedProgram() {
    const std::string program = installed.file(underWine() ? "nimbrel-agent.exe" : "nimbrel-agent");
    EXPECT_TRUE(
        isOk(copyProgram(underWine() ? platform::getEnv("NIMBREL_E2E_WINE_AGENT") : NIMBREL_AGENT_BIN, program)));
    return program;
  }
  /// Build 78 published and offered under the name the console uses for this system.
  void offer78() {
    const std::string fileName = underWine() ? "nimbrel-agent-windows-amd64.exe" : "nimbrel-agent-linux-amd64";
    ASSERT_TRUE(platform::fileExists(build78())) << build78();
    lab.admin("POST", "/admin/downloads", {{"name", fileName}, {"path", build78()}});
    lab.admin("POST", "/admin/update", {{"build", 78}, {"file", fileName}, {"version", "1.0.1"}});
  }
  Json device() { return lab.device(agent.deviceId); }
  std::function<bool()> heartbeatFrom(const std::string& build) {
    return [this, build] {
      for (const auto& v : device().value("heartbeat_versions", Json::array()))
        if (v == "1.0.1 (build " + build + ")") return true;
      return false;
    };
  }
  /// The result of the command `id` as the agent sent it (without the console's time of receipt), or null.
  Json resultOf(const std::string& id) {
    for (Json r : results()) {
      if (r.value("id", "") != id) continue;
      r.erase("received");
      return r;
    }
    return nullptr;
  }

  testing::TempDir installed;
};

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

// The console pushes a build to a device whose automatic updates are off.
TEST_F(UpdateSwap, UpdateAgentSwitchesEvenWithAutomaticUpdatesOff) {
  const std::string program = installedProgram();
  offer78();
  ASSERT_EQ(agent.home.agentEnv["NIMBREL_NO_AUTOUPDATE"], "1");
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer", {{"agent_build", 78}});
  AgentProcess run(agent.home, {"run", "--interval", "15"}, program);
  // A check-in offering 78 changes nothing while updates are off.
  ASSERT_TRUE(waitUntil(heartbeatsReach(1), std::chrono::seconds(30))) << agent.log();
  const std::string id = lab.queue(agent.deviceId, {{"type", "UPDATE_AGENT"}});
  const bool on78 = waitUntil(heartbeatFrom("78"), std::chrono::seconds(90));
  runAgent(agent.home, {"stop"});
  Finished old = run.wait(std::chrono::seconds(60));
  ASSERT_TRUE(on78) << agent.log() << old.err;
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(resultOf(id),
            (Json{{"id", id}, {"ok", true}, {"result", "checking for a newer build now (running build 77)"}}));
  const std::string log = agent.log();
  EXPECT_NE(log.find("command UPDATE_AGENT: ok=true"), std::string::npos) << log;
  EXPECT_NE(log.find("updated from build 77 to build 78; restarting"), std::string::npos) << log;
  // Only the command updated: before it, build 77 checked in without trying.
  EXPECT_EQ(log.find("update not applied"), std::string::npos) << log;
  Finished version = runAgentAt(program, agent.home, {"version"});
  EXPECT_NE(version.out.find("1.0.1 (build 78)"), std::string::npos) << version.out;
}

TEST_F(UpdateSwap, UpdateAgentOnTheNewestBuildKeepsTheProgram) {
  const std::string program = installedProgram();
  const std::string before = platform::readFile(program).value;
  lab.admin("POST", "/admin/downloads", {{"name", "nimbrel-agent-linux-amd64"}, {"content", "not a program"}});
  lab.admin("POST", "/admin/update", {{"build", 77}, {"file", "nimbrel-agent-linux-amd64"}, {"version", "1.0.1"}});
  const std::string id = lab.queue(agent.deviceId, {{"type", "UPDATE_AGENT"}});
  AgentProcess run(agent.home, {"run", "--interval", "15"}, program);
  const bool logged = waitUntil([&] { return agent.log().find("update: ") != std::string::npos; },
                                std::chrono::seconds(60));
  run.stop();
  Finished f = run.wait(std::chrono::seconds(60));
  ASSERT_TRUE(logged) << agent.log() << f.err;
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(resultOf(id),
            (Json{{"id", id}, {"ok", true}, {"result", "checking for a newer build now (running build 77)"}}));
  EXPECT_NE(agent.log().find("update: already on the newest build (77)\n"), std::string::npos) << agent.log();
  EXPECT_EQ(lab.admin("GET", "/admin/update").value("downloads", Json::object()).value("nimbrel-agent-linux-amd64", 0),
            0);
  EXPECT_TRUE(platform::readFile(program).value == before) << "the program is the one that ran";
}

// A restart reloads the settings and the block list: the same program starts again with the
// same arguments, checks in at once with block list version -1 and fetches the list anew.
TEST_F(UpdateSwap, RestartAgentStartsTheSameProgramWhichFetchesTheBlockListAgain) {
  const std::string program = installedProgram();
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/blocklist", {{"version", 3}, {"domains", {"bad.example"}}});
  AgentProcess run(agent.home, {"run", "--interval", "15"}, program);
  ASSERT_TRUE(waitUntil([&] { return device().value("blocklist_fetches", 0) >= 1; }, std::chrono::seconds(30)))
      << agent.log();
  ASSERT_TRUE(waitUntil([&] { return agent.log().find("block list v3 applied") != std::string::npos; },
                        std::chrono::seconds(30)))
      << agent.log();
  const std::string id = lab.queue(agent.deviceId, {{"type", "RESTART_AGENT"}});
  auto refetched = [&] {
    const Json d = device();
    const Json versions = d.value("heartbeat_blocklists", Json::array());
    bool minusOne = false;
    for (const auto& v : versions) minusOne = minusOne || v == -1;
    return minusOne && d.value("blocklist_fetches", 0) >= 2 &&
           agent.log().find("block list v3 applied", agent.log().find("new build is running")) != std::string::npos;
  };
  const bool restarted = waitUntil(refetched, std::chrono::seconds(60));
  const auto asked = std::chrono::steady_clock::now();
  runAgent(agent.home, {"stop"});
  Finished old = run.wait(std::chrono::seconds(60));
  ASSERT_TRUE(restarted) << device().dump() << "\n" << agent.log() << old.err;
  // The old process took over the new one's exit status.
  EXPECT_EQ(old.status, 0) << old.err;
  std::printf(
      "restart: both processes ended %lld ms after the stop\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
  EXPECT_EQ(resultOf(id),
            (Json{{"id", id},
                  {"ok", true},
                  {"result",
                   "restarting Nimbrel on this device (running build 77); it reloads its settings and block "
                   "list when it starts again"}}));
  const std::string log = agent.log();
  // RESTART_AGENT asks for an update first; with none offered the restart follows.
  const size_t updateTried = log.find("update not applied, still running build 77");
  const size_t restarting = log.find("restart requested by the Nimbrel console; restarting");
  EXPECT_NE(updateTried, std::string::npos) << log;
  EXPECT_NE(restarting, std::string::npos) << log;
  EXPECT_LT(updateTried, restarting) << log;
  // Two starts of build 77, the second with the same arguments.
  size_t starts = 0;
  for (size_t at = log.find("Nimbrel agent 1.0.1 (build 77) started"); at != std::string::npos;
       at = log.find("Nimbrel agent 1.0.1 (build 77) started", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << log;
  // The old process checked in with 3, the new one's first check-in carried -1 (and fetched
  // the list, above); the hosts file held the list throughout.
  const Json versions = device().value("heartbeat_blocklists", Json::array());
  size_t firstMinus = 0;
  while (firstMinus < versions.size() && versions[firstMinus] != -1) ++firstMinus;
  ASSERT_LT(firstMinus, versions.size()) << versions.dump();
  ASSERT_GT(firstMinus, 0u) << versions.dump();
  EXPECT_EQ(versions[firstMinus - 1], 3) << versions.dump();
  EXPECT_NE(platform::readFile(agent.home.hostsPath()).value.find("bad.example"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::e2e
