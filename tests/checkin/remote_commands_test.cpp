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

// Five scans in one answer: four wait in the queue, the fifth is dropped, all five report started.
TEST_F(RunCommand, ScansAreQueuedWhileProtectionIsOn) {
  ProtectPolicy on;
  on.on = 1;
  protection().setPolicy(on);
  while (!protection().takeScanRequest().empty()) {
  }
  const std::vector<std::string> types = {"SCAN_FULL", "SCAN_QUICK", "SCAN_FULL", "SCAN_FULL", "SCAN_QUICK"};
  for (const auto& type : types) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_TRUE(out.ok) << type;
    EXPECT_EQ(out.result, std::string(type == "SCAN_FULL" ? "full" : "quick") +
                              " scan started; the result appears under Protection on this device page when it finishes");
  }
  for (const std::string kind : {"full", "quick", "full", "full"}) EXPECT_EQ(protection().takeScanRequest(), kind);
  EXPECT_EQ(protection().takeScanRequest(), "");
  protection().clearPolicy();
}

}  // namespace
}  // namespace nimbrel
