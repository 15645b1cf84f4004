// The heartbeat's decisions in-process: the server and the tools answer from tables, the clock
// is a fake one. What the lab console's tests pin (refusal counting to removal, failure streaks,
// a slow server) is theirs; these pin what the answer makes the agent do, and in which order.
#include "checkin/heartbeat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkin/remote_commands.h"
#include "foundation/config.h"
#include "platform/files.h"
#include "protection/blocklist_sync.h"
#include "protection/protection_state.h"
#include "support/server_keys.h"
#include "support/server_recorder.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using Texts = std::vector<std::string>;

constexpr int64_t kNow = 1700000000;

class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env.set("NIMBREL_NO_AUTOUPDATE", "1");
    keys.trustIn(config);
    config.deviceId = "dev-1";
    config.server = "http://127.0.0.1:8443";
    config.tenant = "Acme Ltd";
    config.blocklistVersion = 3;
    config.hostsEnforced = true;
    console.answer("POST", "/agent/command-result", Json::object());
  }
  void TearDown() override { protection().clearPolicy(); }

  /// The server's answer to the next check-in.
  void answer(Json commands, int64_t blocklistVersion = 3, int64_t agentBuild = 77) {
    console.answer("POST", "/agent/heartbeat",
                   {{"blocklist_version", blocklistVersion}, {"agent_build", agentBuild}, {"commands", commands}});
  }
  /// A command as the server sends it, signed with `signer` for `device`.
  Json command(const std::string& id, const std::string& type, int64_t ts = kNow, const std::string& device = "dev-1",
               const testing::ServerKeys* signer = nullptr) const {
    Command c{id, type, "", ts, ""};
    return {{"id", id},
            {"type", type},
            {"payload", ""},
            {"ts", ts},
            {"sig", (signer ? *signer : keys).sign(commandSignedText(c, device))}};
  }
  HeartbeatOutcome beat() { return heartbeat(config, state, stop); }
  /// Every exchange so far as "METHOD path".
  Texts exchanges() const {
    Texts out;
    for (const auto& e : console.exchanges()) out.push_back(e.method + " " + e.path);
    return out;
  }
  /// The results posted so far, as "id ok result".
  Texts results() const {
    Texts out;
    for (const Json& r : console.bodies("POST", "/agent/command-result")) {
      out.push_back(r.value("id", "") + (r.value("ok", false) ? " ok " : " failed ") + r.value("result", ""));
    }
    return out;
  }

  testing::AgentSandbox box;
  testing::FakeClock clock{kNow};
  testing::ServerKeys keys;
  testing::ServerRecorder console;
  testing::ToolRecorder tools;
  Config config;
  CheckinState state;
  platform::StopToken stop;
};

// Each command is checked, run and its result posted before the next one runs; a refused
// command is reported as refused, and the rest still run.
TEST_F(Heartbeat, CommandsAreCheckedRunAndReportedInOrder) {
  const testing::ServerKeys stranger;
  answer(Json::array({command("c1", "PING"), command("c2", "PING", kNow, "dev-1", &stranger),
                      command("c3", "PING", kNow, "dev-2"), command("c4", "PING", kNow - 601),
                      command("c5", "FORMAT_DISK"), command("c6", "PING", kNow + 600)}));
  EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
  EXPECT_EQ(results(),
            (Texts{"c1 ok pong", "c2 failed signature did not verify; command refused",
                   "c3 failed signature did not verify; command refused", "c4 failed command is stale; refused",
                   "c5 failed unknown command type; refused", "c6 ok pong"}));
  const auto sent = console.exchanges();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].path, "/agent/heartbeat");
  EXPECT_TRUE(sent[0].signedRequest);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_FALSE(sent[i].signedRequest) << i;
  EXPECT_EQ(loadConfig().value.deviceId, "dev-1") << "a check-in that ran commands saves the state";
}

// What a command leaves for the heartbeat happens after every result was posted: an update
// (asked for by the console, so whatever the automatic updates say), a restart, the removal.
TEST_F(Heartbeat, RequestsOfCommandsActAfterEveryResult) {
  struct Row {
    const char* name;
    Texts types;
    HeartbeatOutcome outcome;
    Texts exchanges;
    int64_t savedBlocklistVersion;  // in the state file afterwards; 0: not saved
  };
  const std::string beatCall = "POST /agent/heartbeat", result = "POST /agent/command-result",
                    update = "GET /agent/update";
  const Row rows[] = {
      {"update", {"UPDATE_AGENT", "PING"}, HeartbeatOutcome::Continue, {beatCall, result, result, update}, 3},
      {"restart", {"RESTART_AGENT", "PING"}, HeartbeatOutcome::RestartNow, {beatCall, result, result, update}, -1},
      {"removal", {"UNINSTALL_AGENT", "PING"}, HeartbeatOutcome::RemoveAgentNow, {beatCall, result, result}, 0},
      {"removal before a restart",
       {"RESTART_AGENT", "UNINSTALL_AGENT"},
       HeartbeatOutcome::RemoveAgentNow,
       {beatCall, result, result},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::AgentSandbox sandbox;
    testing::ServerRecorder server;
    server.answer("POST", "/agent/command-result", Json::object());
    Json commands = Json::array();
    for (size_t i = 0; i < row.types.size(); ++i) commands.push_back(command("c" + std::to_string(i), row.types[i]));
    server.answer("POST", "/agent/heartbeat", {{"blocklist_version", 3}, {"commands", commands}});
    Config before = config;
    state = CheckinState{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(beat(), row.outcome);
    const std::string log = ::testing::internal::GetCapturedStderr();
    Texts sent;
    for (const auto& e : server.exchanges()) sent.push_back(e.method + " " + e.path);
    EXPECT_EQ(sent, row.exchanges);
    EXPECT_FALSE(state.requests.uninstall);
    if (row.outcome != HeartbeatOutcome::RemoveAgentNow) {
      EXPECT_FALSE(state.requests.update || state.requests.restart) << "each request is acted on once";
    }
    auto saved = loadConfig();
    EXPECT_EQ(saved.ok() ? saved.value.blocklistVersion : 0, row.savedBlocklistVersion);
    if (row.outcome == HeartbeatOutcome::RestartNow) {
      EXPECT_NE(log.find("restart requested by the Nimbrel console; restarting\n"), std::string::npos) << log;
    }
    config = before;
  }
}

// A stop while commands run: the command in progress finishes and is reported, the rest are
// neither run nor reported, and a stopping agent neither updates nor restarts.
TEST_F(Heartbeat, AStopMidWayLeavesTheRestUnrun) {
  console.respond("POST", "/agent/command-result", [this](const testing::ServerRecorder::Exchange&) {
    stop.requestStop();
    return testing::ServerRecorder::Reply{200, "{}"};
  });
  answer(Json::array({command("c1", "RESTART_AGENT"), command("c2", "PING"), command("c3", "UNINSTALL_AGENT")}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exchanges(), (Texts{"POST /agent/heartbeat", "POST /agent/command-result"}));
  EXPECT_EQ(results(), (Texts{"c1 ok restarting Nimbrel on this device (running build 77); it reloads its settings and "
                              "block list when it starts again"}));
  EXPECT_NE(log.find("command PING: not run, the agent is stopping\n"), std::string::npos) << log;
  EXPECT_NE(log.find("command UNINSTALL_AGENT: not run, the agent is stopping\n"), std::string::npos) << log;
  EXPECT_FALSE(state.requests.uninstall);
  EXPECT_EQ(loadConfig().value.blocklistVersion, 3) << "saved, but not marked for a restart";
}

// A failed check-in acts on nothing: no command, no status file, no block list. Only the
// server's "not enrolled or revoked" counts towards the removal.
TEST_F(Heartbeat, AFailedCheckInActsOnNothing) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    int refusals;
    std::string logged;
  };
  const Row rows[] = {
      {"not enrolled or revoked", 401, R"({"error":"not enrolled or revoked"})", 1,
       "check-in failed: not enrolled or revoked\n"},
      {"no answer", 0, "", 0, "check-in failed: no answer from the server\n"},
      {"server error", 500, R"({"error":"database down"})", 0, "check-in failed: database down\n"},
      {"commands that are not a list", 200, R"({"blocklist_version":4,"commands":{"id":"c1","type":"PING"}})", 0,
       "check-in failed: json: field commands is not a list\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ServerRecorder server;
    testing::ToolRecorder noTools;
    server.answerText("POST", "/agent/heartbeat", row.body, row.status);
    state = CheckinState{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    EXPECT_EQ(state.refusals, row.refusals);
    EXPECT_EQ(state.failures, 1);
    EXPECT_EQ(server.exchanges().size(), 1u);
    EXPECT_EQ(noTools.calls("icacls"), (std::vector<Texts>{})) << "no status file was written";
    EXPECT_FALSE(platform::fileExists(box.configPath())) << "nothing saved";
  }
}

// The block list is fetched when the console's version differs from the applied one or the
// hosts file does not hold it; otherwise no fetch.
TEST_F(Heartbeat, BlockListFetchedWhenItsVersionChangesOrItIsNotEnforced) {
  struct Row {
    const char* name;
    int64_t stored;
    bool enforced;
    int64_t offered;
    bool fetched;
    int64_t applied;
  };
  const Row rows[] = {
      {"same version, enforced", 3, true, 3, false, 3}, {"newer version", 3, true, 4, true, 4},
      {"older version", 3, true, 2, true, 2},           {"same version, not enforced", 3, false, 3, true, 3},
      {"restart marker", -1, true, 3, true, 3},
  };
  const Texts domains = {"ads.example", "track.example"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::AgentSandbox sandbox;
    testing::ServerRecorder server;
    server.answer("POST", "/agent/heartbeat", {{"blocklist_version", row.offered}, {"commands", Json::array()}});
    server.answer("GET", "/agent/blocklist",
                  {{"version", row.offered},
                   {"domains", domains},
                   {"sig", keys.sign(blocklistSignedText(row.offered, "dev-1", domains))}});
    config.blocklistVersion = row.stored;
    config.hostsEnforced = row.enforced;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.bodies("GET", "/agent/blocklist").size(), row.fetched ? 1u : 0u);
    EXPECT_EQ(config.blocklistVersion, row.applied);
    EXPECT_TRUE(config.hostsEnforced);
    EXPECT_EQ(platform::fileExists(sandbox.configPath()), row.fetched) << "saved only when the list changed";
    if (row.fetched) {
      EXPECT_NE(log.find("block list v" + std::to_string(row.offered) + " applied (2 domains)\n"), std::string::npos)
          << log;
      EXPECT_NE(platform::readFile(sandbox.hostsPath()).value.find("0.0.0.0 track.example"), std::string::npos);
      EXPECT_EQ(loadConfig().value.blocklistVersion, row.applied);
    }
  }
}

// A newer build offered in the answer is tried at most once an hour, and never while
// automatic updates are off.
TEST_F(Heartbeat, AutomaticUpdateIsTriedAtMostHourly) {
  struct Row {
    const char* name;
    const char* noAutoUpdate;
    int64_t offeredBuild;
    int64_t lastAttempt;
    bool tried;
  };
  const Row rows[] = {
      {"newer build, never tried", "", 78, 0, true},
      {"newer build, tried an hour and a second ago", "", 78, kNow - 3601, true},
      {"newer build, tried an hour ago", "", 78, kNow - 3600, false},
      {"automatic updates off", "1", 78, 0, false},
      {"the same build", "", 77, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::ServerRecorder server;
    server.answer("POST", "/agent/heartbeat", {{"blocklist_version", 3}, {"agent_build", row.offeredBuild}});
    box.env.set("NIMBREL_NO_AUTOUPDATE", row.noAutoUpdate);
    state = CheckinState{};
    state.lastUpdateAttempt = row.lastAttempt;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(beat(), HeartbeatOutcome::Continue);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.bodies("GET", "/agent/update").size(), row.tried ? 1u : 0u);
    EXPECT_EQ(state.lastUpdateAttempt, row.tried ? kNow : row.lastAttempt);
    if (row.tried) {
      EXPECT_NE(log.find("update not applied, still running build 77: no answer from the server\n"), std::string::npos)
          << log;
    }
  }
}

}  // namespace
}  // namespace nimbrel
