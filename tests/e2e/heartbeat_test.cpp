// The heartbeat in-process against the lab console: refusal counting and the removed state.
#include "checkin/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/agent_events.h"
#include "foundation/paths.h"
#include "lifecycle/enrollment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/protection_state.h"
#include "support/collected_output.h"
#include "support/lab_console.h"
#include "support/test_env.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

E2E_IN_PROCESS(Heartbeat);
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env.set("NIMBREL_NO_AUTOUPDATE", "1");
    testing::CollectedOutput enrolment;  // its message is not what these tests look at
    ASSERT_TRUE(isOk(cmdEnroll(enrolment.io, lab.url(), lab.newCode("Acme Ltd"), false)));
    config = loadConfig().value;
    // A successful heartbeat first: it must leave the counter at zero.
    ASSERT_EQ(beat(), HeartbeatOutcome::Continue);
    ASSERT_EQ(state.refusals, 0);
  }
  HeartbeatOutcome beat() { return heartbeat(config, state, stop); }
  platform::StopToken stop;
  // Each refused heartbeat but the sixth in a row lets the agent go on.
  void refuse(int n) {
    lab.admin("POST", "/admin/faults", {{"mode", "revoked"}, {"path", "/agent/heartbeat"}, {"count", n}});
    for (int i = 0; i < n; ++i) {
      const HeartbeatOutcome outcome = beat();
      if (state.refusals < 6) {
        EXPECT_EQ(outcome, HeartbeatOutcome::Continue) << state.refusals;
      }
      last = outcome;
    }
  }
  std::string notifyText() { return platform::readFile(platform::joinPath(dataDir(), "notify.json")).value; }

  LabConsole lab;
  testing::AgentSandbox box;
  Config config;
  CheckinState state;
  HeartbeatOutcome last = HeartbeatOutcome::Continue;
};

TEST_F(Heartbeat, ThreeRefusalsRemoveTheDeviceOnce) {
  lab.admin("POST", "/admin/devices/" + config.deviceId + "/blocklist", {{"version", 2}, {"domains", {"ads.example"}}});
  beat();
  ASSERT_TRUE(config.hostsEnforced);
  ASSERT_NE(platform::readFile(box.hostsPath()).value.find("0.0.0.0 ads.example"), std::string::npos);
  ProtectPolicy on;
  on.on = 1;
  protection().setPolicy(on);

  refuse(2);
  EXPECT_EQ(state.refusals, 2);
  EXPECT_FALSE(config.removed);
  EXPECT_TRUE(notifyText().empty());

  refuse(1);
  EXPECT_EQ(state.refusals, 3);
  EXPECT_TRUE(config.removed);
  EXPECT_FALSE(config.hostsEnforced);
  EXPECT_EQ(config.blocklistVersion, 0);
  EXPECT_EQ(platform::readFile(box.hostsPath()).value.find("ads.example"), std::string::npos);
  EXPECT_TRUE(loadConfig().value.removed);
  EXPECT_EQ(protection().policy().on, 0);
  auto status = parseJson(platform::readFile(platform::joinPath(dataDir(), "status.json")).value);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value.value("removed", false), true);
  const std::string notice = notifyText();
  EXPECT_NE(notice.find("\"title\":\"Nimbrel protection has ended\""), std::string::npos);
  EXPECT_NE(notice.find("This computer was removed from Acme Ltd's Nimbrel protection, so it is no longer protected. "
                        "If this is a mistake, contact "),
            std::string::npos);

  // The fourth and fifth refusals only log; the user is not told again.
  refuse(2);
  EXPECT_EQ(state.refusals, 5);
  EXPECT_EQ(notifyText(), notice);

  // The sixth asks the run loop to remove the agent; the heartbeat itself ends nothing.
  refuse(1);
  EXPECT_EQ(state.refusals, 6);
  EXPECT_EQ(last, HeartbeatOutcome::RemoveAgentNow);
  EXPECT_EQ(notifyText(), notice);
  EXPECT_TRUE(loadConfig().value.removed);
}

TEST_F(Heartbeat, NetworkFailuresDoNotResetTheCounterButSuccessDoes) {
  refuse(1);
  const std::string server = config.server;
  config.server = "http://127.0.0.1:9";
  beat();
  config.server = server;
  EXPECT_EQ(state.refusals, 1);
  refuse(2);
  EXPECT_EQ(state.refusals, 3);
  EXPECT_TRUE(config.removed);
}

TEST_F(Heartbeat, AFailureStreakAndItsEndReachTheEventLog) {
  std::vector<std::pair<uint32_t, std::vector<std::string>>> written;
  setEventWriterForTesting(
      [&](const AgentEvent& e, const std::vector<std::string>& texts) { written.emplace_back(e.id, texts); });
  const std::string server = config.server;
  auto fail = [&](int n) {
    config.server = "http://127.0.0.1:9";  // nothing listens there
    for (int i = 0; i < n; ++i) beat();
    config.server = server;
  };
  fail(2);
  beat();
  EXPECT_TRUE(written.empty()) << "two failures in a row are not worth an entry";
  fail(4);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, events::kCheckinFailing.id);
  EXPECT_EQ(written[0].second.at(0), "3");
  EXPECT_NE(written[0].second.at(1), "");
  beat();
  setEventWriterForTesting(nullptr);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1], (std::pair<uint32_t, std::vector<std::string>>{events::kCheckinRecovered.id, {"4"}}));
}

TEST_F(Heartbeat, ASuccessInBetweenStartsCountingAgain) {
  refuse(1);
  beat();
  EXPECT_EQ(state.refusals, 0);
  refuse(2);
  EXPECT_EQ(state.refusals, 2);
  EXPECT_FALSE(config.removed);
}

TEST_F(Heartbeat, OtherRefusalsAreNotCounted) {
  lab.admin("POST", "/admin/faults",
            {{"mode", "status"},
             {"status", 401},
             {"body", "{\"error\":\"token expired\"}"},
             {"path", "/agent/heartbeat"},
             {"count", 1}});
  beat();
  lab.admin("POST", "/admin/faults",
            {{"mode", "status"},
             {"status", 403},
             {"body", "{\"error\":\"not enrolled or revoked\"}"},
             {"path", "/agent/heartbeat"},
             {"count", 1}});
  beat();
  EXPECT_EQ(state.refusals, 0);
}

TEST_F(Heartbeat, UnchangedBlockListVersionMakesNoBlockListCall) {
  lab.admin("POST", "/admin/devices/" + config.deviceId + "/blocklist", {{"version", 3}, {"domains", {"a.example"}}});
  beat();
  ASSERT_EQ(config.blocklistVersion, 3);
  // A broken block list route would show up as a failed sync.
  lab.admin("POST", "/admin/faults", {{"mode", "bad-gateway"}, {"path", "/agent/blocklist"}});
  beat();
  EXPECT_TRUE(config.hostsEnforced);
  EXPECT_EQ(config.blocklistVersion, 3);
  Json faults = lab.admin("GET", "/admin/faults");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].value("hits", -1), 0);
}

TEST_F(Heartbeat, EmptyTenantKeepsTheStoredCompany) {
  lab.admin("POST", "/admin/devices/" + config.deviceId + "/heartbeat-answer", {{"tenant", ""}});
  beat();
  EXPECT_EQ(config.tenant, "Acme Ltd");
}

// The console does not send a command twice: a result that does not arrive is at least logged.
TEST_F(Heartbeat, AResultThatDoesNotArriveIsLoggedWithTheCommandsIdAndType) {
  const std::string id = lab.queue(config.deviceId, {{"type", "PING"}});
  lab.admin("POST", "/admin/faults", {{"mode", "bad-gateway"}, {"path", "/agent/command-result"}, {"count", 1}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("command PING: ok=true\n"), std::string::npos) << log;
  EXPECT_NE(log.find("result of command " + id + " (PING) not delivered: "), std::string::npos) << log;
}

// A stop ends a check-in that waits on a slow server at once; nothing of it runs afterwards.
TEST_F(Heartbeat, AStopEndsACheckInWaitingOnASlowServer) {
  lab.queue(config.deviceId, {{"type", "RESTART_AGENT"}});
  lab.admin("POST", "/admin/faults", {{"mode", "slow"}, {"path", "/agent/heartbeat"}, {"seconds", 15}, {"count", 1}});
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.requestStop();
  });
  const auto started = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  const HeartbeatOutcome outcome = beat();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  EXPECT_EQ(outcome, HeartbeatOutcome::Continue);
  EXPECT_LT(took, std::chrono::seconds(3));
  // Not a failed check-in, and not a refusal: the agent is stopping.
  EXPECT_EQ(log.find("check-in failed"), std::string::npos) << log;
  EXPECT_EQ(state.refusals, 0);
  // With the stop already set nothing is sent: the queued restart is neither run nor reported.
  EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
  EXPECT_TRUE(lab.device(config.deviceId).value("results", Json::array()).empty());
  EXPECT_FALSE(state.requests.restart || state.requests.update);
}

}  // namespace
}  // namespace nimbrel::e2e
