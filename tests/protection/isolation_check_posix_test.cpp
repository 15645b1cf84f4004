// isolate-test with its probes pointed at sockets on 127.0.0.1 and netsh answered in-process;
// the safety net's tests end a forked child and send it signals.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/config.h"
#include "foundation/text.h"
#include "platform/files.h"
#include "protection/isolation.h"
#include "protection/isolation_calls.h"
#include "protection/isolation_check.h"
#include "protection/loopback_posix.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::Calls;
using testing::isolationThenRelease;

// The malformed addresses lack a port or a host, leave an IPv6 address without brackets, or miss
// the colon after the bracket. Each must give false rather than an error, and the short limits
// keep the test quick should one be tried after all.
TEST(CanReach, LoopbackOnly) {
  testing::LoopbackListener open;
  EXPECT_TRUE(canReach(open.address()));
  EXPECT_FALSE(canReach(testing::refusingLoopbackAddress(), std::chrono::milliseconds(500)));
  for (const char* malformed : {"127.0.0.1", "127.0.0.1:", ":80", "::1:80", "[::1]80", ""}) {
    EXPECT_FALSE(canReach(malformed, std::chrono::milliseconds(200))) << malformed;
  }
}

// isolate-test with the "internet" and the server both on 127.0.0.1.
class IsolationCheck : public ::testing::Test {
 protected:
  // The default is a machine without internet and with a reachable server. Both probes refuse,
  // nothing waits to settle, and signals are watched only in the test that turns this on.
  void SetUp() override {
    tools.answer("netsh", 0, "Ok.\n");
    settings.internetProbes = {testing::refusingLoopbackAddress(), testing::refusingLoopbackAddress()};
    settings.settle = std::chrono::milliseconds(0);
    settings.connectLimit = std::chrono::milliseconds(500);
    settings.watchSignals = false;
    outFile.open(outPath);
    errFile.open(errPath);
    enrol("http://" + server.address());
  }
  // Overwrites the stored config, so a test can call it again to move the device to another
  // server.
  void enrol(const std::string& address) {
    Config c;
    c.server = address;
    c.deviceId = "dev-9";
    ASSERT_TRUE(isOk(saveConfig(c)));
  }
  // Files, not string streams: the safety net's tests run in a forked child, whose output
  // the parent reads afterwards.
  std::string text(const std::string& path) {
    // Without the flush, output still in the stream buffers would be missing from the file that is
    // read back.
    outFile.flush();
    errFile.flush();
    return platform::readFile(path).value;
  }
  // The same for netsh's calls: a forked child's recorder is the child's, so each call is
  // also written into a file, a line of arguments each ended by the unit separator.
  void recordCallsInFile() {
    // Takes the place of the answer from SetUp, so it must be called before the command runs. Each
    // call is appended as it happens, so the record survives a child that exits abruptly.
    tools.respond("netsh", [path = callsPath](const std::vector<std::string>& args) {
      std::string line;
      for (const auto& a : args) line += a + '\x1f';
      platform::appendFile(path, line + "\n").ignore();  // a lost line fails the comparison
      return testing::finishedRun(0, "Ok.\n");
    });
  }
  // Reverses recordCallsInFile. A line holding "a", separator, "b", separator splits into "a", "b"
  // and an empty piece, which is dropped; the empty line after the last line feed is skipped.
  Calls callsInFile() const {
    Calls calls;
    for (const std::string& line : split(platform::readFile(callsPath).value, "\n")) {
      if (line.empty()) continue;
      testing::Argv args = split(line, "\x1f");
      args.pop_back();  // after the last separator
      calls.push_back(std::move(args));
    }
    return calls;
  }

  // Order matters: the paths below are built from the sandbox, and `io` refers to the two streams,
  // so each must be declared after what it uses.
  testing::AgentSandbox sandbox;
  testing::ToolRecorder tools;
  testing::LoopbackListener server;
  IsolationCheckSettings settings;
  const std::string outPath = sandbox.dir.file("out.txt");
  const std::string errPath = sandbox.dir.file("err.txt");
  const std::string callsPath = sandbox.dir.file("netsh.calls");
  std::ofstream outFile;
  std::ofstream errFile;
  Output io{outFile, errFile};
};

// Expected when no probe answers before the isolation; the two internet checks are then left out
// of the output.
const char kNote[] = "NOTE  this machine has no direct internet access, so only the Nimbrel side can be checked\n";
const char kIsolating[] = "Isolating for a few seconds (automatic release after 30 s at the latest)...\n";

TEST_F(IsolationCheck, NoInternetChecksOnlyTheServer) {
  Status err = cmdIsolationCheck(io, 30, settings);
  ASSERT_TRUE(isOk(err) << err.message());
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating +
                               "PASS  while isolated: the Nimbrel server is still reachable\n"
                               "PASS  after release: the Nimbrel server is reachable\n"
                               "Isolation works on this machine.\n");
  EXPECT_EQ(text(errPath), "");
  // Six commands to isolate and two to release, in this order and with nothing in between.
  EXPECT_EQ(tools.calls("netsh"), isolationThenRelease("127.0.0.1"));
  EXPECT_FALSE(loadConfig().value.isolated);  // the stored state is not touched
}

// One answering probe out of two is enough to count as internet access, so the note is absent and
// the internet checks run. As netsh is only recorded, the probe still answers during the
// isolation, which is the failure wanted here.
TEST_F(IsolationCheck, InternetThatStaysReachableFails) {
  testing::LoopbackListener internet;  // the recorded firewall blocks nothing
  settings.internetProbes = {testing::refusingLoopbackAddress(), internet.address()};
  Status err = cmdIsolationCheck(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "isolation test found problems");
  EXPECT_EQ(text(outPath), std::string(kIsolating) +
                               "FAIL  while isolated: the internet is unreachable\n"
                               "PASS  while isolated: the Nimbrel server is still reachable\n"
                               "PASS  after release: the internet is reachable again\n"
                               "PASS  after release: the Nimbrel server is reachable\n");
}

// A dead server does not stop the test early: isolation and release still run, and both server
// checks fail.
TEST_F(IsolationCheck, UnreachableServerFails) {
  enrol("http://" + testing::refusingLoopbackAddress());
  Status err = cmdIsolationCheck(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "isolation test found problems");
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating +
                               "FAIL  while isolated: the Nimbrel server is still reachable\n"
                               "FAIL  after release: the Nimbrel server is reachable\n");
}

// Both refusals must come before any firewall command or output, since a release at the end would
// undo an isolation set from the console.
TEST_F(IsolationCheck, RefusesWhenNotEnrolledOrAlreadyIsolated) {
  Config c = loadConfig().value;
  c.isolated = true;
  ASSERT_TRUE(isOk(saveConfig(c)));
  Status err = cmdIsolationCheck(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "this device is already isolated from the console; release it there first");
  // Removing the config also removes the isolated flag, so the second call gets as far as the
  // enrolment check.
  ASSERT_TRUE(isOk(platform::removeFile(sandbox.configPath())));
  EXPECT_EQ(cmdIsolationCheck(io, 30, settings).message(), "not enrolled");
  EXPECT_TRUE(tools.calls("netsh").empty());
  EXPECT_EQ(text(outPath), "");
}

TEST_F(IsolationCheck, FailedIsolationReleasesAtOnce) {
  // Only the command with the argument "state" fails, the fifth of six. The expected calls still
  // include the sixth, so one failure does not cut the sequence short, and the release follows.
  tools.answer("netsh", 1, "Access is denied.", "state");
  Status err = cmdIsolationCheck(io, 30, settings);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "could not apply isolation: netsh advfirewall set allprofiles state on: exit status 1 Access is denied.");
  ASSERT_NE(err.error().cause(), nullptr);
  EXPECT_EQ(tools.calls("netsh"), isolationThenRelease("127.0.0.1"));
  // No PASS or FAIL line: nothing is checked once the isolation could not be applied.
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating);
}

TEST_F(IsolationCheck, FailedReleaseIsReportedAndTheTestGoesOn) {
  // This argument occurs only in the last release command, so the isolation itself succeeds.
  tools.answer("netsh", 1, "Access is denied.", "blockinbound,allowoutbound");
  Status err = cmdIsolationCheck(io, 30, settings);
  EXPECT_TRUE(isOk(err));  // the server stayed reachable throughout
  EXPECT_EQ(
      text(errPath),
      "COULD NOT RELEASE: netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound: exit status 1 "
      "Access is denied. - restart the machine or run: nimbrel-agent release\n");
  EXPECT_NE(text(outPath).find("PASS  after release: the Nimbrel server is reachable\n"), std::string::npos);
}

// The safety net ends the process, so these run in a forked child.
TEST_F(IsolationCheck, TimerReleasesAndExitsWithThree) {
  // The fast style forks without starting the program again, so the child keeps the fixture as set
  // up here.
  GTEST_FLAG_SET(death_test_style, "fast");
  recordCallsInFile();
  settings.settle = std::chrono::milliseconds(20000);  // the test would overrun its 1 second
  auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(cmdIsolationCheck(io, 1, settings), ::testing::ExitedWithCode(3), "");
  // Well below the 20 second settling time, so it was the 1 second timer that ended the child.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(callsInFile(), isolationThenRelease("127.0.0.1"));
}

TEST_F(IsolationCheck, TerminationReleasesAndExitsWith130) {
  GTEST_FLAG_SET(death_test_style, "fast");
  recordCallsInFile();
  settings.settle = std::chrono::milliseconds(20000);
  settings.watchSignals = true;
  // Runs inside the forked child, so getpid() there names the child and the signal never reaches
  // the test process.
  auto runWithSignal = [this] {
    // Send SIGTERM once the isolation commands have run.
    std::thread([this] {
      // Six calls make a complete isolation. The wait gives up after 1000 steps of 10 ms, about 10
      // seconds, and then sends the signal anyway.
      for (int i = 0; i < 1000 && tools.calls("netsh").size() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(::getpid(), SIGTERM);
    }).detach();
    // Not expected to return: if it did, the child would not exit with 130 and EXPECT_EXIT would
    // fail.
    ASSERT_TRUE(isOk(cmdIsolationCheck(io, 30, settings)));
  };
  EXPECT_EXIT(runWithSignal(), ::testing::ExitedWithCode(130), "");
  EXPECT_EQ(callsInFile(), isolationThenRelease("127.0.0.1"));
  // The output ends at the isolating line, so the signal arrived before any check was reported.
  EXPECT_EQ(text(outPath), std::string(kNote) + kIsolating);
}

}  // namespace
}  // namespace nimbrel
