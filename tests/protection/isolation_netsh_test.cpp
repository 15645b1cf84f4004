// Isolation and the release command with netsh answered in-process: the exact argument
// vectors, their order, and what a failing command leaves behind.
#include <gtest/gtest.h>

#include "foundation/config.h"
#include "protection/isolation.h"
#include "protection/isolation_calls.h"
#include "protection/release_command.h"
#include "support/collected_output.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::Calls;
using testing::isolationCalls;
using testing::kDeleteArgs;
using testing::kReleasePolicyArgs;

// Has blank lines before and after the message, while the expected errors contain the bare
// sentence, so the tests also cover trimming.
const char kElevation[] = "\nThe requested operation requires elevation (Run as administrator).\n\n";

class Netsh : public ::testing::Test {
 protected:
  // The recorder answers each netsh call with success until a test adds an answer for a particular
  // argument. The literal server address keeps name lookup out of these tests.
  void SetUp() override {
    tools.answer("netsh", 0, "Ok.\n");
    config.server = "http://127.0.0.1:8443";
  }
  Calls calls() const { return tools.calls("netsh"); }

  testing::AgentSandbox sandbox;
  testing::ToolRecorder tools;
  Config config;
};

TEST_F(Netsh, IsolateRunsTheSixCommandsWithTheRuleNameAsOneArgument) {
  IsolateResult r = isolate(config, Isolation::On);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.message, "device isolated; it can reach only the Nimbrel server and DNS");
  EXPECT_TRUE(config.isolated);
  // The expected list holds separate arguments, so "name=Nimbrel Isolation" has to arrive in one
  // piece and the commands in this exact order.
  EXPECT_EQ(calls(), isolationCalls("127.0.0.1"));
}

TEST_F(Netsh, ReleaseRunsExactlyTwoCommands) {
  // Setting the flag directly keeps isolation calls out of the record, so exactly the two release
  // commands are compared.
  config.isolated = true;
  IsolateResult r = isolate(config, Isolation::Off);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message, "device released; normal network access restored");
  EXPECT_FALSE(config.isolated);
  EXPECT_EQ(calls(), (Calls{kDeleteArgs, kReleasePolicyArgs}));
}

// The error reported is the first one, yet the remaining commands still run. With "dir=out"
// commands two, three and four all fail, and the status names the second, the remoteip rule.
TEST_F(Netsh, FirstErrorIsReportedAndTheRestStillRuns) {
  struct Case {
    const char* failWhenArg;  // netsh fails every command that has this argument
    std::string error;
  };
  const Case cases[] = {
      {"protocol=UDP",
       "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=UDP remoteport=53: "
       "exit "
       "status 1 The requested operation requires elevation (Run as administrator)."},
      {"state",
       "netsh advfirewall set allprofiles state on: exit status 1 The requested operation requires elevation (Run "
       "as administrator)."},
      {"blockinbound,blockoutbound",
       "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound: exit status 1 The requested "
       "operation "
       "requires elevation (Run as administrator)."},
      {"dir=out",  // the three rules fail; the first of them is reported
       "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow remoteip=127.0.0.1: exit "
       "status 1 "
       "The requested operation requires elevation (Run as administrator)."},
  };
  for (const auto& c : cases) {
    // Each case has its own recorder, so its list starts empty and can be compared with exactly
    // six calls.
    testing::ToolRecorder local;
    // The successful answer prints the same elevation text as the failing one. Only the exit
    // status may decide whether a command failed, otherwise the first error would name the wrong
    // command.
    local.answer("netsh", 0, kElevation).answer("netsh", 1, kElevation, c.failWhenArg);
    config.isolated = false;
    IsolateResult r = isolate(config, Isolation::On);
    ASSERT_FALSE(r.status.ok()) << c.failWhenArg;
    EXPECT_EQ(r.status.message(), c.error);
    EXPECT_EQ(r.message, "");
    // Any failed command other than the delete leaves the flag unset, even though the later
    // commands were carried out.
    EXPECT_FALSE(config.isolated);
    EXPECT_EQ(local.calls("netsh"), isolationCalls("127.0.0.1")) << c.failWhenArg;
  }
}

TEST_F(Netsh, FailingDeleteIsIgnored) {
  // The answer is bound to the argument "delete", so only the first command of each direction
  // fails. Having no old rule to remove must prevent neither isolating nor releasing.
  tools.answer("netsh", 1, "No rules match the specified criteria.", "delete");
  EXPECT_TRUE(isolate(config, Isolation::On).status.ok());
  EXPECT_TRUE(config.isolated);
  EXPECT_TRUE(isolate(config, Isolation::Off).status.ok());
  EXPECT_FALSE(config.isolated);
}

// Here the policy command fails, not the delete. The flag has to stay true, so that the device is
// not recorded as released while it is still blocked.
TEST_F(Netsh, FailingReleaseKeepsIsolated) {
  tools.answer("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  config.isolated = true;
  IsolateResult r = isolate(config, Isolation::Off);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(
      r.status.message(),
      "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 Access is denied.");
  EXPECT_TRUE(config.isolated);
}

TEST_F(Netsh, UnresolvableServerRunsNoCommand) {
  config.server = "https://no-such-host.invalid";
  // An empty lookup result stands for a name that does not resolve. Nothing may run in that case,
  // not even the delete that otherwise comes first.
  IsolateResult r = isolate(config, Isolation::On, [](const std::string&) { return std::vector<std::string>{}; });
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(calls().empty());
}

TEST_F(Netsh, ReleaseCommand) {
  testing::CollectedOutput notEnrolled;
  // No configuration has been saved yet, and the command looks at the stored one, so the values
  // set in the fixture do not count as an enrolment.
  EXPECT_EQ(cmdRelease(notEnrolled.io).message(), "not enrolled");
  EXPECT_TRUE(calls().empty());

  // The command updates the stored copy and leaves this object alone. It stays isolated, so saving
  // it again later sets up the refused release.
  config.isolated = true;
  config.deviceId = "dev-1";
  ASSERT_TRUE(isOk(saveConfig(config)));
  testing::CollectedOutput released;
  Status err = cmdRelease(released.io);
  EXPECT_EQ(released.out.str(), "Isolation lifted.\n");
  ASSERT_TRUE(isOk(err));
  EXPECT_FALSE(loadConfig().value.isolated);
  EXPECT_EQ(loadConfig().value.deviceId, "dev-1");
  EXPECT_EQ(calls(), (Calls{kDeleteArgs, kReleasePolicyArgs}));

  // A failed release is returned and the state stays isolated.
  ASSERT_TRUE(isOk(saveConfig(config)));
  // Added after the successful release above, this answer overrides the general one for the policy
  // command alone.
  tools.answer("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  testing::CollectedOutput refused;
  err = cmdRelease(refused.io);
  // The success line must not appear when the release failed. The reason is carried by the
  // returned status.
  EXPECT_EQ(refused.out.str(), "");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(
      err.message(),
      "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 Access is denied.");
  EXPECT_TRUE(loadConfig().value.isolated);
}

}  // namespace
}  // namespace nimbrel
