// The agent killed at random moments of an update, with every process it started: afterwards
// the program under its path is always a whole program that runs (build 77 or 78), never
// missing and never half-written.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "support/agent_process.h"
#include "support/enrolled_agent.h"

namespace nimbrel::e2e {
namespace {

using std::chrono::milliseconds;

class UpdateKill : public EnrolledAgentTest {
 protected:
  void SetUp() override {
    NIMBREL_SKIP_UNDER_WINE("the kill test drives the Linux build; Windows processes under Wine are not ours to kill");
    auto bytes = platform::readFile(NIMBREL_AGENT_BIN);
    ASSERT_TRUE(bytes.ok());
    build77 = bytes.value;
    // A small build 78, so that a hundred updates fit in a minute: it answers `version` and
    // otherwise runs on like an agent. The program under test is the real build 77.
    lab.admin("POST", "/admin/downloads",
              {{"name", "nimbrel-agent-linux-amd64"},
               {"content",
                "#!/bin/sh\nif [ \"$1\" = version ]; then echo '1.0.1 (build 78)'; exit 0; fi\nexec sleep 30\n"}});
    lab.admin("POST", "/admin/update", {{"build", 78}, {"file", "nimbrel-agent-linux-amd64"}});
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer", {{"agent_build", 78}});
    agent.home.agentEnv["NIMBREL_NO_AUTOUPDATE"] = "";
    program = installed.file("nimbrel-agent");
  }

  void reinstall() {
    for (const auto& name : platform::listDir(installed.path()).value)
      ASSERT_TRUE(isOk(platform::removeFile(installed.file(name))));
    ASSERT_TRUE(isOk(platform::writeFile(program, build77, 0755)));
  }

  std::string version() {
    return platform::runProcess(program, {"version"}, platform::RunLimit::after(milliseconds(10000))).output;
  }

  std::string build77;
  testing::TempDir installed;
  std::string program;
};

TEST_F(UpdateKill, AProgramThatRunsIsAlwaysUnderTheProgramsPath) {
  // How long one whole update takes here, from the start to the new build's check-in.
  reinstall();
  auto begun = std::chrono::steady_clock::now();
  {
    AgentProcess run(agent.home, {"run"}, program);
    ASSERT_TRUE(waitUntil([&] { return agent.log().find("new build is running") != std::string::npos; },
                          std::chrono::seconds(60)));
    run.killGroup();
  }
  const auto whole = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - begun);
  std::printf("one update, start to hand-over: %lld ms\n", static_cast<long long>(whole.count()));

  std::mt19937 random(20260301);
  std::uniform_int_distribution<long long> moment(0, whole.count() * 13 / 10);
  int old = 0, updated = 0;
  for (int kill = 0; kill < 100; ++kill) {
    SCOPED_TRACE(kill);
    reinstall();
    {
      AgentProcess run(agent.home, {"run"}, program);
      std::this_thread::sleep_for(milliseconds(moment(random)));
      run.killGroup();
    }
    const std::string answer = version();
    if (answer == "1.0.1 (build 77)\n") ++old;
    else if (answer == "1.0.1 (build 78)\n") ++updated;
    else ADD_FAILURE() << "the program under its path answered: " << answer;
  }
  std::printf("after 100 kills: %d times build 77, %d times build 78 under the program's path\n", old, updated);
}

}  // namespace
}  // namespace nimbrel::e2e
