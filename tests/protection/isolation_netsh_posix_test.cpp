// Isolation against a recording stand-in for netsh, the release command, and isolate-test
// with its probes pointed at sockets on 127.0.0.1.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/config.h"
#include "platform/files.h"
#include "protection/isolate_test.h"
#include "protection/isolation.h"
#include "protection/loopback_posix.h"
#include "protection/release_command.h"
#include "support/collected_output.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using Argv = std::vector<std::string>;
using Calls = std::vector<Argv>;

// The rule name contains a space and has to stay one argument. All the rules isolation adds share
// this name, so one delete by name removes the whole set.
const Argv kDeleteArgs = {"advfirewall", "firewall", "delete", "rule", "name=Nimbrel Isolation"};
// Release puts back only the default policy. It does not undo the "state on" that isolation set,
// so the firewall stays switched on afterwards.
const Argv kReleasePolicyArgs = {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"};

Calls isolationCalls(const std::string& remote) {
  return {kDeleteArgs,
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow", "remoteip=" + remote},
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow", "protocol=UDP",
           "remoteport=53"},
          {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation", "dir=out", "action=allow", "protocol=TCP",
           "remoteport=53"},
          {"advfirewall", "set", "allprofiles", "state", "on"},
          {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"}};
}

class Netsh : public ::testing::Test {
 protected:
  void SetUp() override {
    // A general success answer. Tests that need a failure add a second answer bound to one
    // argument, which leaves the other netsh commands succeeding.
    tools.add("netsh", 0, "Ok.\n");
    // A literal address needs no name service. The port 8443 never appears in the expected rules,
    // because the server is allowed by address alone.
    config.server = "http://127.0.0.1:8443";
  }
  Calls calls() const { return tools.calls("netsh"); }

  testing::AgentSandbox sandbox;
  testing::FakeTools tools;
  Config config;
};

TEST_F(Netsh, IsolateRunsTheSixCommandsWithTheRuleNameAsOneArgument) {
  IsolateResult r = isolate(config, Isolation::On);
  ASSERT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_EQ(r.message, "device isolated; it can reach only the Nimbrel server and DNS");
  EXPECT_TRUE(config.isolated);
  // Whole argument vectors are compared, so a rule name split at its space, an additional command
  // or a changed order would fail here.
  EXPECT_EQ(calls(), isolationCalls("127.0.0.1"));
}

TEST_F(Netsh, ReleaseRunsExactlyTwoCommands) {
  // The flag is set by hand, without isolating first, so the recorded calls below belong to the
  // release alone.
  config.isolated = true;
  IsolateResult r = isolate(config, Isolation::Off);
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(r.message, "device released; normal network access restored");
  EXPECT_FALSE(config.isolated);
  EXPECT_EQ(calls(), (Calls{kDeleteArgs, kReleasePolicyArgs}));
}

// A failing command must not stop the sequence. Each case makes a different part of it fail and
// expects the first error in the status, all six commands in the record and the flag still false.
TEST_F(Netsh, FirstErrorIsReportedAndTheRestStillRuns) {
  struct Case {
    const char* failWhenArg;  // the fake fails every command that has this argument
    std::string error;
  };
  // The error text is the command line, then "exit status 1", then what the tool printed. The rule
  // name appears without quotes because the arguments are simply joined with spaces.
  const Case cases[] = {
      {"protocol=UDP",
       "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow protocol=UDP remoteport=53: exit "
       "status 1 The requested operation requires elevation (Run as administrator)."},
      {"state", "netsh advfirewall set allprofiles state on: exit status 1 The requested operation requires elevation (Run "
                "as administrator)."},
      {"blockinbound,blockoutbound",
       "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound: exit status 1 The requested operation "
       "requires elevation (Run as administrator)."},
      {"dir=out",  // the three rules fail; the first of them is reported
       "netsh advfirewall firewall add rule name=Nimbrel Isolation dir=out action=allow remoteip=127.0.0.1: exit status 1 "
       "The requested operation requires elevation (Run as administrator)."},
  };
  for (const auto& c : cases) {
    testing::FakeTools local;
    // The blank lines around the message are deliberate: the expected errors hold the text without
    // them, so the tool's output has to be trimmed before it is put into the error.
    local.add("netsh", 1, "\nThe requested operation requires elevation (Run as administrator).\n\n", c.failWhenArg);
    config.isolated = false;
    IsolateResult r = isolate(config, Isolation::On);
    ASSERT_FALSE(r.status.ok()) << c.failWhenArg;
    EXPECT_EQ(r.status.message(), c.error);
    EXPECT_EQ(r.message, "");
    EXPECT_FALSE(config.isolated);
    EXPECT_EQ(local.calls("netsh"), isolationCalls("127.0.0.1")) << c.failWhenArg;
  }
}

// Deleting fails when no rule of that name exists, which is normal on a first isolation. Both
// directions start with the delete, so both must carry on and still change the flag.
TEST_F(Netsh, FailingDeleteIsIgnored) {
  tools.add("netsh", 1, "No rules match the specified criteria.", "delete");
  EXPECT_TRUE(isolate(config, Isolation::On).status.ok());
  EXPECT_TRUE(config.isolated);
  EXPECT_TRUE(isolate(config, Isolation::Off).status.ok());
  EXPECT_FALSE(config.isolated);
}

// The flag may drop only after the policy command succeeded. Otherwise the device would count as
// released while outbound traffic is still blocked.
TEST_F(Netsh, FailingReleaseKeepsIsolated) {
  tools.add("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  config.isolated = true;
  IsolateResult r = isolate(config, Isolation::Off);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(),
            "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 Access is denied.");
  EXPECT_TRUE(config.isolated);
}

TEST_F(Netsh, UnresolvableServerRunsNoCommand) {
  config.server = "https://no-such-host.invalid";
  // The resolver passed in finds no address, so the test does not depend on real DNS. The refusal
  // has to come before the first command, since even the delete would alter the firewall.
  IsolateResult r = isolate(config, Isolation::On, [](const std::string&) { return std::vector<std::string>{}; });
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(calls().empty());
}

// cmdRelease works on the stored configuration, not on the fixture's `config`. Nothing has been
// saved at first, hence "not enrolled" with no netsh call.
TEST_F(Netsh, ReleaseCommand) {
  testing::CollectedOutput notEnrolled;
  EXPECT_EQ(cmdRelease(notEnrolled.io).message(), "not enrolled");
  EXPECT_TRUE(calls().empty());

  // This in-memory copy keeps isolated = true throughout, because the command changes only the
  // stored one. Saving it a second time further down therefore brings the isolated state back for
  // the failure case.
  config.isolated = true;
  config.deviceId = "dev-1";
  ASSERT_TRUE(isOk(saveConfig(config)));
  testing::CollectedOutput released;
  Status err = cmdRelease(released.io);
  EXPECT_EQ(released.out.str(), "Isolation lifted.\n");
  ASSERT_TRUE(isOk(err));
  EXPECT_FALSE(loadConfig().value.isolated);
  // Release rewrites the stored configuration, so the test also checks that the enrolment survived
  // it.
  EXPECT_EQ(loadConfig().value.deviceId, "dev-1");
  EXPECT_EQ(calls(), (Calls{kDeleteArgs, kReleasePolicyArgs}));

  // A failed release is returned and the state stays isolated.
  ASSERT_TRUE(isOk(saveConfig(config)));
  tools.add("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  testing::CollectedOutput refused;
  err = cmdRelease(refused.io);
  EXPECT_EQ(refused.out.str(), "");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 Access is denied.");
  EXPECT_TRUE(loadConfig().value.isolated);
}

TEST(CanReach, LoopbackOnly) {
  // The listener never accepts. The kernel completes the connection through the backlog, and that
  // is enough to count as reachable.
  testing::LoopbackListener open;
  EXPECT_TRUE(canReach(open.address()));
  EXPECT_FALSE(canReach(testing::refusingLoopbackAddress(), std::chrono::milliseconds(500)));
  // In order: no port, empty port, empty host, an IPv6 address without brackets, brackets without
  // a colon before the port, and empty text. Each must give false.
  for (const char* malformed : {"127.0.0.1", "127.0.0.1:", ":80", "::1:80", "[::1]80", ""}) {
    EXPECT_FALSE(canReach(malformed, std::chrono::milliseconds(200))) << malformed;
  }
}

// isolate-test with the "internet" and the server both on 127.0.0.1.
class IsolateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.add("netsh", 0, "Ok.\n");
    // Both probes point at refusing ports, so by default the machine looks as if it had no
    // internet access. A test that wants internet replaces this list.
    settings.internetProbes = {testing::refusingLoopbackAddress(), testing::refusingLoopbackAddress()};
    // No settling pause keeps the tests quick, and the connect limit bounds each probe. Signal
    // watching stays off except in the one test that sends a signal.
    settings.settle = std::chrono::milliseconds(0);
    settings.connectLimit = std::chrono::milliseconds(500);
    settings.watchSignals = false;
    outFile.open(outPath);
    errFile.open(errPath);
    // cmdIsolateTest takes the server from the stored configuration, so the listener's port has to
    // be saved before a test runs. Calling enrol again replaces the address.
    enrol("http://" + server.address());
  }
  void enrol(const std::string& address) {
    Config c;
    c.server = address;
    c.deviceId = "dev-9";
    ASSERT_TRUE(isOk(saveConfig(c)));
  }
  // Files, not string streams: the safety net's tests run in a forked child, whose output
  // the parent reads afterwards.
  std::string text(const std::string& path) {
    // Both streams are buffered. Without the flush, the file read below could miss text the
    // command has already written.
    outFile.flush();
    errFile.flush();
    return platform::readFile(path).value;
  }

  testing::AgentSandbox sandbox;
  testing::FakeTools tools;
  testing::LoopbackListener server;
  IsolateTestSettings settings;
  // Members are built in the order they are declared: the sandbox must exist before the paths
  // inside it, and the two streams before `io`, which is made from them.
  const std::string outPath = sandbox.dir.file("out.txt");
  const std::string errPath = sandbox.dir.file("err.txt");
  std::ofstream outFile;
  std::ofstream errFile;
  Output io{outFile, errFile};
};

// Expected only when none of the internet probes connects before isolating. One reachable probe is
// enough to leave this line out and to add the internet checks.
const char kNote[] = "NOTE  this machine has no direct internet access, so only the Nimbrel side can be checked\n";
// The 30 is the second argument these tests pass to cmdIsolateTest, so a test that compares this
// line has to pass 30 as well.
const char kIsolating[] = "Isolating for a few seconds (automatic release after 30 s at the latest)...\n";

TEST_F(IsolateTest, NoInternetChecksOnlyTheServer) {
  Status err = cmdIsolateTest(io, 30, settings);
  ASSERT_TRUE(isOk(err) << err.message());
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating +
                                    "PASS  while isolated: the Nimbrel server is still reachable\n"
                                    "PASS  after release: the Nimbrel server is reachable\n"
                                    "Isolation works on this machine.\n");
  EXPECT_EQ(text(errPath), "");
  // A full run leaves eight calls: the six of isolation followed by the two of release.
  Calls expected = isolationCalls("127.0.0.1");
  expected.push_back(kDeleteArgs);
  expected.push_back(kReleasePolicyArgs);
  EXPECT_EQ(tools.calls("netsh"), expected);
  EXPECT_FALSE(loadConfig().value.isolated);  // the stored state is not touched
}

TEST_F(IsolateTest, InternetThatStaysReachableFails) {
  testing::LoopbackListener internet;  // the fake firewall blocks nothing
  settings.internetProbes = {testing::refusingLoopbackAddress(), internet.address()};
  Status err = cmdIsolateTest(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "isolation test found problems");
  EXPECT_EQ(text(outPath), std::string(kIsolating) +
                                    "FAIL  while isolated: the internet is unreachable\n"
                                    "PASS  while isolated: the Nimbrel server is still reachable\n"
                                    "PASS  after release: the internet is reachable again\n"
                                    "PASS  after release: the Nimbrel server is reachable\n");
}

TEST_F(IsolateTest, UnreachableServerFails) {
  // Only the port is dead. The address still resolves, so isolation itself succeeds and the two
  // FAIL lines come from the server probes.
  enrol("http://" + testing::refusingLoopbackAddress());
  Status err = cmdIsolateTest(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "isolation test found problems");
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating +
                                    "FAIL  while isolated: the Nimbrel server is still reachable\n"
                                    "FAIL  after release: the Nimbrel server is reachable\n");
}

// Both refusals must happen before anything is printed or run: the output stays empty and netsh is
// never called. The isolated case goes first because the second one removes the configuration
// file.
TEST_F(IsolateTest, RefusesWhenNotEnrolledOrAlreadyIsolated) {
  Config c = loadConfig().value;
  c.isolated = true;
  ASSERT_TRUE(isOk(saveConfig(c)));
  Status err = cmdIsolateTest(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "this device is already isolated from the console; release it there first");
  ASSERT_TRUE(isOk(platform::removeFile(sandbox.configPath())));
  EXPECT_EQ(cmdIsolateTest(io, 30, settings).message(), "not enrolled");
  EXPECT_TRUE(tools.calls("netsh").empty());
  EXPECT_EQ(text(outPath), "");
}

TEST_F(IsolateTest, FailedIsolationReleasesAtOnce) {
  // "state" occurs only in the fifth command. The sixth still runs and blocks outbound traffic, so
  // the two release commands must follow although isolation reported a failure.
  tools.add("netsh", 1, "Access is denied.", "state");
  Status err = cmdIsolateTest(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "could not apply isolation: netsh advfirewall set allprofiles state on: exit status 1 Access is denied.");
  // The outer error adds the "could not apply isolation" context and keeps the netsh error as its
  // cause.
  ASSERT_NE(err.error().cause(), nullptr);
  Calls expected = isolationCalls("127.0.0.1");
  expected.push_back(kDeleteArgs);
  expected.push_back(kReleasePolicyArgs);
  EXPECT_EQ(tools.calls("netsh"), expected);
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating);
}

TEST_F(IsolateTest, FailedReleaseIsReportedAndTheTestGoesOn) {
  tools.add("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  Status err = cmdIsolateTest(io, 30, settings);
  EXPECT_TRUE(isOk(err));  // the server stayed reachable throughout
  EXPECT_EQ(text(errPath),
            "COULD NOT RELEASE: netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 "
            "Access is denied. - restart the machine or run: nimbrel-agent release\n");
  EXPECT_NE(text(outPath).find("PASS  after release: the Nimbrel server is reachable\n"), std::string::npos);
}

// The safety net ends the process, so these run in a forked child.
TEST_F(IsolateTest, TimerReleasesAndExitsWithThree) {
  GTEST_FLAG_SET(death_test_style, "fast");
  settings.settle = std::chrono::milliseconds(20000);  // the test would overrun its 1 second
  auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(cmdIsolateTest(io, 1, settings), ::testing::ExitedWithCode(3), "");
  // The pause is 20 s and the limit 1 s, so finishing in under 10 s shows that the timer ended the
  // process without waiting for the pause.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  Calls expected = isolationCalls("127.0.0.1");
  expected.push_back(kDeleteArgs);
  expected.push_back(kReleasePolicyArgs);
  EXPECT_EQ(tools.calls("netsh"), expected);
}

TEST_F(IsolateTest, TerminationReleasesAndExitsWith130) {
  GTEST_FLAG_SET(death_test_style, "fast");
  settings.settle = std::chrono::milliseconds(20000);
  // The handler is needed only here, and it is set up inside the forked child, so the signal does
  // not reach the test runner.
  settings.watchSignals = true;
  // The sending thread has to start inside the statement that runs in the child, because a fork
  // copies only the calling thread.
  auto runWithSignal = [this] {
    // Send SIGTERM once the isolation commands have run.
    std::thread([this] {
      // Waits for the sixth command, so the signal arrives during the 20 s pause and not halfway
      // through isolating. The loop gives up after about 1000 times 10 ms, so the child cannot
      // wait forever.
      for (int i = 0; i < 1000 && tools.calls("netsh").size() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    ASSERT_TRUE(isOk(cmdIsolateTest(io, 30, settings)));
  };
  EXPECT_EXIT(runWithSignal(), ::testing::ExitedWithCode(130), "");
  Calls expected = isolationCalls("127.0.0.1");
  expected.push_back(kDeleteArgs);
  expected.push_back(kReleasePolicyArgs);
  EXPECT_EQ(tools.calls("netsh"), expected);
  // The output ends with the isolating line: the signal came before any check could print its
  // result.
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating);
}

}  // namespace
}  // namespace nimbrel
