// A stop reaches every piece of long work the running agent has started: whatever it waits
// on (a self-test child on a slow server, a Defender scan that never ends, a status icon or a
// fingerprint list that arrives one byte a second), `run` and its children end within a few
// seconds of the request. On Linux and, with NIMBREL_E2E_WINE_AGENT, with the .exe under Wine.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/agent_process.h"
#include "support/enrolled_agent.h"
#include "support/fake_powershell.h"
#include "support/fake_tools.h"

namespace nimbrel::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// "A few seconds": the longest a stop may take, Wine's slower process ends included.
constexpr seconds kStopBound{6};

/// Processes (other than this test) whose environment holds `marker`: what a run left behind.
/// Under Wine only the agent's own programs count: Wine's server, started by the first of them,
/// keeps that environment and stays a while after the last program ends.
std::vector<int> processesMarked(const std::string& marker) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    auto env = platform::readFile("/proc/" + std::to_string(pid) + "/environ");
    if (!env.ok() || env.value.find(marker) == std::string::npos) continue;
    auto command = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (underWine() && (!command.ok() || command.value.find("nimbrel-agent") == std::string::npos)) continue;
    found.push_back(pid);
  }
  closedir(proc);
  return found;
}

class StopReach : public EnrolledAgentTest {
 protected:
  void SetUp() override {
    marker = "NIMBREL_E2E_RUN=" + agent.deviceId;
    agent.home.agentEnv["NIMBREL_E2E_RUN"] = agent.deviceId;
  }

  /// Starts `run` (from `program` when given), waits until `busy` holds, stops it and checks
  /// that it and every process it started ended within the bound. Returns the log.
  std::string stopWhileBusy(const char* what, const std::function<bool()>& busy, const std::string& program = "") {
    AgentProcess run(agent.home, {"run", "--interval", "60"}, program);
    const bool reached = waitUntil(busy, seconds(90));
    const auto asked = std::chrono::steady_clock::now();
    run.stop();
    Finished f = run.wait(seconds(60));
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    // Children are killed with their group or job; give the system a moment to reap them.
    waitUntil([&] { return processesMarked(marker).empty(); }, seconds(3));
    const auto leftover = processesMarked(marker);
    const auto allGone = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("%s: run ended %lld ms after the stop; every child gone after %lld ms\n", what,
                static_cast<long long>(took.count()), static_cast<long long>(allGone.count()));
    EXPECT_TRUE(reached) << what << ": the long work never started\n" << agent.log() << f.err;
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_LT(took, kStopBound) << agent.log();
    EXPECT_TRUE(leftover.empty()) << leftover.size() << " process(es) outlived the run, first " << leftover.front();
    EXPECT_NE(agent.log().find("stopping; the block list stays in place"), std::string::npos) << agent.log();
    return agent.log();
  }

  int faultHits(const std::string& path) {
    int hits = 0;
    for (const auto& f : lab.admin("GET", "/admin/faults"))
      if (f.value("path", "") == path) hits += f.value("hits", 0);
    return hits;
  }

  void protectionOn(const std::string& hashes) {
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer",
              {{"protect",
                {{"on", 1},
                 {"hashes", hashes},
                 {"daily", ""},
                 {"start_scan", false},
                 {"days", Json::array()},
                 {"full_day", -1}}}});
    agent.home.agentEnv["NIMBREL_SCAN_DIRS"] = scanned.path();
    agent.home.agentEnv["NIMBREL_PROTECT_DELAY"] = "0";
  }

  std::string marker;
  testing::TempDir scanned;
};

TEST_F(StopReach, ASelfTestWaitingOnASlowServer) {
  lab.admin("POST", "/admin/faults", {{"mode", "slow"}, {"path", "/agent/verify"}, {"seconds", 50}});
  lab.queue(agent.deviceId, {{"type", "RUN_SELFTEST"}});
  // The child's signed exchange has reached the console, which holds it.
  const std::string log = stopWhileBusy("self-test child", [&] { return faultHits("/agent/verify") >= 1; });
  // Cut off, so never reported as a pass.
  EXPECT_NE(log.find("command RUN_SELFTEST: ok=false"), std::string::npos) << log;
  for (const auto& r : results()) EXPECT_FALSE(r.value("ok", false)) << r.dump();
}

TEST_F(StopReach, ADefenderScanThatNeverEnds) {
  NIMBREL_SKIP_UNDER_WINE("the stand-in PowerShell is a shell script, which a Windows program cannot start");
  testing::FakeTools tools;
  testing::FakePowerShell ps{tools};
  ps.answer(
      "Get-MpComputerStatus",
      R"({"AMServiceEnabled":true,"AntivirusEnabled":true,"RealTimeProtectionEnabled":true,"AMRunningMode":"Normal"})");
  ps.answer("Update-MpSignature", "");
  ps.answer("Get-MpThreatDetection", "");
  ps.hang("Start-MpScan");
  protectionOn("");
  lab.queue(agent.deviceId, {{"type", "SCAN_QUICK"}});
  auto scanning = [&] {
    for (const auto& script : ps.scripts())
      if (script.find("Start-MpScan") != std::string::npos) return true;
    return false;
  };
  const std::string log = stopWhileBusy("Defender scan", scanning);
  EXPECT_NE(log.find("protection: quick scan, requested by your security team: the scan did not finish: stopped"),
            std::string::npos)
      << log;
}

TEST_F(StopReach, AStatusIconDownloadThatDrips) {
  const char served[] = "nimbrel-tray-windows-amd64.exe";
  testing::TempDir installed;
  const std::string program = installed.file(underWine() ? "nimbrel-agent.exe" : "nimbrel-agent");
  auto bytes = platform::readFile(agentProgram());
  ASSERT_TRUE(bytes.ok());
  ASSERT_TRUE(isOk(platform::writeFile(program, bytes.value, 0755)));
  lab.admin("POST", "/admin/downloads", {{"name", served}, {"path", agentProgram()}});
  lab.admin("POST", "/admin/tray", {{"build", 77}, {"file", served}, {"version", "1.0.1"}});
  lab.admin("POST", "/admin/download-faults", {{"name", served}, {"mode", "drip"}, {"interval_ms", 1000}});
  // Out of dry-run mode, so that the deployment runs; elevation and updates stay off.
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  std::optional<testing::FakeTools> tools;
  if (!underWine()) {
    tools.emplace();
    tools->add("schtasks", 0, "SUCCESS");
    tools->add("tasklist", 0, "INFO: No tasks are running which match the specified criteria.\r\n");
    tools->add("taskkill", 0, "");
    tools->add("powershell", 1, "");
  }
  auto downloading = [&] {
    const Json downloads = lab.admin("GET", "/admin/update").value("downloads", Json::object());
    return downloads.is_object() && downloads.value(served, 0) >= 1;
  };
  stopWhileBusy("status icon download", downloading, program);
  EXPECT_FALSE(platform::fileExists(installed.file("nimbrel-tray.exe")));
  EXPECT_EQ(platform::listDir(installed.path()).value, std::vector<std::string>{platform::baseName(program)})
      << "no partial download is left";
}

TEST_F(StopReach, AFingerprintListThatDrips) {
  Json set = lab.admin("POST", "/admin/malware-hashes", {{"hashes", {std::string(64, 'a')}}});
  protectionOn(set.value("digest", "").substr(0, 16));
  lab.admin("POST", "/admin/faults",
            {{"mode", "drip"}, {"path", "/agent/malware-hashes"}, {"interval_ms", 1000}, {"size", 4096}});
  const std::string log = stopWhileBusy("fingerprint list", [&] { return faultHits("/agent/malware-hashes") >= 1; });
  EXPECT_EQ(log.find("known-malware fingerprints loaded"), std::string::npos) << log;
}

}  // namespace
}  // namespace nimbrel::e2e
