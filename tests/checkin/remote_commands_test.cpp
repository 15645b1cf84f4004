#include "checkin/remote_commands.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "protection/protection_state.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

class RunCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    server = newKeyPair().value;
    config.deviceId = "dev-1";
    config.serverPublicKey = base64Encode(std::string(server.publicKey.begin(), server.publicKey.end()));
  }
  Command signedCommand(const std::string& type, int64_t ts, const std::string& payload = "",
                        const std::string& forDevice = "dev-1") {
    Command c{"cmd-1", type, payload, ts, ""};
    c.sig = base64Encode(signMessage(server.seed, commandSignedText(c, forDevice)));
    return c;
  }
  testing::FakeClock clock{1700000000};
  Ed25519KeyPair server;
  Config config;
};

TEST_F(RunCommand, FreshnessWindowIsSixHundredSecondsEitherWay) {
  const int64_t now = 1700000000;
  const std::vector<std::pair<int64_t, bool>> cases = {
      {now, true}, {now - 600, true}, {now + 600, true}, {now - 601, false}, {now + 601, false},
      {INT64_MIN, false}, {INT64_MAX, false}};
  for (const auto& [ts, accepted] : cases) {
    CommandOutcome out = runCommand(config, signedCommand("PING", ts));
    EXPECT_EQ(out.ok, accepted) << ts;
    EXPECT_EQ(out.result, accepted ? "pong" : "command is stale; refused") << ts;
  }
}

TEST_F(RunCommand, SignatureIsCheckedBeforeTheTime) {
  Command stale = signedCommand("PING", 1);
  EXPECT_EQ(runCommand(config, stale).result, "command is stale; refused");
  stale.payload = "changed";
  EXPECT_EQ(runCommand(config, stale).result, "signature did not verify; command refused");
  EXPECT_EQ(runCommand(config, signedCommand("PING", 1700000000, "", "dev-2")).result,
            "signature did not verify; command refused");
  config.serverPublicKey = "";
  EXPECT_EQ(runCommand(config, signedCommand("PING", 1700000000)).result, "signature did not verify; command refused");
}

TEST_F(RunCommand, TypesAreMatchedExactly) {
  for (const std::string type : {"ping", "Ping", "PING ", "", "FORMAT_DISK"}) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_FALSE(out.ok) << type;
    EXPECT_EQ(out.result, "unknown command type; refused") << type;
  }
}

TEST_F(RunCommand, DryRunRestartsOnlySayWhatTheyWouldDo) {
  testing::EnvOverride env;
  env.set("NIMBREL_DRYRUN", "1");
  EXPECT_EQ(runCommand(config, signedCommand("RESTART_DEVICE", 1700000000)).result,
            "dry run: would restart this computer in 1 minute");
  EXPECT_EQ(runCommand(config, signedCommand("CANCEL_RESTART", 1700000000)).result,
            "dry run: would cancel the pending restart");
}

TEST_F(RunCommand, ScansAreRefusedWhileProtectionIsOff) {
  for (const std::string type : {"SCAN_QUICK", "SCAN_FULL"}) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.result, "Advanced Protection is not included for this device, so the agent does not scan it");
  }
}

// The command only asks: the heartbeat removes the agent after every result is reported.
TEST_F(RunCommand, UninstallAgentLeavesTheRemovalToTheHeartbeat) {
  CommandOutcome out = runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.result, "Nimbrel is removing itself from this device");
  EXPECT_TRUE(out.requests.uninstall);
  EXPECT_FALSE(runCommand(config, signedCommand("PING", 1700000000)).requests.uninstall);
  // Refused before any action: a command signed for another device asks for nothing.
  EXPECT_FALSE(runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000, "", "dev-2")).requests.uninstall);
  EXPECT_FALSE(runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000 - 601)).requests.uninstall);
}

// Both only ask; the heartbeat updates, then restarts, after every result is reported.
TEST_F(RunCommand, UpdateAndRestartAgentLeaveTheirRequestsForTheHeartbeat) {
  struct Row {
    const char* type;
    bool ok, update, restart;
    const char* result;
  };
  const Row rows[] = {
      {"UPDATE_AGENT", true, true, false, "checking for a newer build now (running build 77)"},
      {"RESTART_AGENT", true, true, true,
       "restarting Nimbrel on this device (running build 77); it reloads its settings and block list when it starts "
       "again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    CommandOutcome out = runCommand(config, signedCommand(row.type, 1700000000));
    EXPECT_EQ(out.ok, row.ok);
    EXPECT_EQ(out.result, row.result);
    EXPECT_EQ(out.requests.update, row.update);
    EXPECT_EQ(out.requests.restart, row.restart);
    EXPECT_FALSE(out.requests.uninstall);
    // Refused before any action: a stale command asks for nothing.
    CommandOutcome stale = runCommand(config, signedCommand(row.type, 1700000000 - 601));
    EXPECT_FALSE(stale.requests.update || stale.requests.restart);
  }
}

TEST_F(RunCommand, ScansAreQueuedFourDeepAndAllReportStarted) {
  while (!protection().takeScanRequest().empty()) {
  }
  ProtectPolicy on;
  on.on = 1;
  protection().setPolicy(on);
  const std::vector<std::string> types = {"SCAN_FULL", "SCAN_FULL", "SCAN_QUICK", "SCAN_FULL", "SCAN_FULL"};
  for (const auto& type : types) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_TRUE(out.ok) << type;
    EXPECT_EQ(out.result, std::string(type == "SCAN_FULL" ? "full" : "quick") +
                              " scan started; the result appears under Protection on this device page when it finishes");
  }
  std::vector<std::string> queued;
  for (std::string kind; !(kind = protection().takeScanRequest()).empty();) queued.push_back(kind);
  EXPECT_EQ(queued, (std::vector<std::string>{"full", "full", "quick", "full"}));
  protection().clearPolicy();
}

}  // namespace
}  // namespace nimbrel
