#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/process_probe.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const RunLimit kTenSeconds = RunLimit::after(milliseconds(10000));

TEST(RunProcess, ChildReceivesEveryArgumentWhole) {
  const std::vector<std::string> args = {"plain",         "with blank", "",        "tab\there",
                                         "quote\"inside", "trailing\\", "two\\\\", "\\\"mixed\\\" \\",
                                         "  padded  ",    "-dash"};
  auto r = runProcess(NIMBREL_ECHO_ARGS, args, kTenSeconds);
  ASSERT_TRUE(isOk(r.status));
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  std::string got = r.output;
  // The Windows console runtime may write CR LF.
  for (size_t p; (p = got.find("\r\n")) != std::string::npos;) got.erase(p, 1);
  EXPECT_EQ(got, want);
}

TEST(RunProcess, ReportsExitStatusAndStartFailure) {
  auto r = runProcess(NIMBREL_ECHO_ARGS, {}, kTenSeconds);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.message(), "exit status 3");
  EXPECT_EQ(r.exitCode, 3);
  auto missing = runProcess("nimbrel-no-such-program", {}, kTenSeconds);
  EXPECT_FALSE(missing.started);
  EXPECT_TRUE(missing.status.is(ErrorKind::NotFound)) << missing.status.message();
}

// A bare name is not looked up in the search path: only the folder given counts.
TEST(RunProcess, NeverSearchesThePath) {
  std::string name = NIMBREL_ECHO_ARGS;
  name = name.substr(name.find_last_of("/\\") + 1);
  auto r = runProcess(name, {"x"}, kTenSeconds);
  EXPECT_FALSE(r.started);
}

std::vector<int> pidsIn(const std::string& output) {
  std::vector<int> pids;
  for (size_t at = 0; (at = output.find("pid ", at)) != std::string::npos; at += 4)
    pids.push_back(std::atoi(output.c_str() + at + 4));
  return pids;
}

void expectAllEnded(const std::vector<int>& pids) {
  for (int pid : pids) {
    auto until = Clock::now() + milliseconds(2000);
    while (testing::processAlive(pid) && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(testing::processAlive(pid)) << "process " << pid << " outlived the run";
  }
}

// The grandchild inherits the output pipe and sleeps on: the limit must still hold, and the
// reader must not wait for the grandchild.
TEST(RunProcess, TimeLimitEndsChildAndGrandchildTogether) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    size_t processes;
  };
  const Case cases[] = {
      {"child sleeps", {"30"}, 1},
      {"child and grandchild sleep, both holding the pipe", {"30", "spawn"}, 2},
  };
  const auto limit = milliseconds(1000);
  const auto margin = milliseconds(1500);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Clock::now();
    auto r = runProcess(NIMBREL_SLEEPER, c.args, RunLimit::after(limit));
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    std::printf("[ figures  ] %s: limit %lld ms, ended after %lld ms\n", c.name, static_cast<long long>(limit.count()),
                static_cast<long long>(took.count()));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.status.is(ErrorKind::TimedOut)) << r.status.message();
    EXPECT_EQ(r.status.message(), "killed after time-out");
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + margin);
    auto pids = pidsIn(r.output);
    EXPECT_EQ(pids.size(), c.processes) << r.output;
    expectAllEnded(pids);
  }
}

// A child that ends at once but leaves a grandchild behind holding the pipe (as Wine's
// desktop process does for 30 seconds after the first tool that touches a window): the run
// ends with the child, long before the limit, with the child's status and all of its output,
// and the grandchild is ended with it.
TEST(RunProcess, GrandchildLeftBehindEndsWithTheChild) {
  auto started = Clock::now();
  auto r = runProcess(NIMBREL_SLEEPER, {"0", "spawn", "30"}, RunLimit::after(milliseconds(20000)));
  auto took = Clock::now() - started;
  EXPECT_TRUE(r.status.ok()) << r.status.message();
  EXPECT_LT(took, milliseconds(5000));
  // The grandchild may be ended before it prints its line: whichever did print has ended.
  expectAllEnded(pidsIn(r.output));
}

TEST(RunProcess, LongWorkEndsWhenAStopIsRequested) {
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(500));
    stop = true;
  });
  auto started = Clock::now();
  auto r = runProcess(NIMBREL_SLEEPER, {"30", "spawn"}, RunLimit::untilStopped([&] { return stop.load(); }));
  auto took = Clock::now() - started;
  stopper.join();
  EXPECT_EQ(r.status.message(), "stopped");
  EXPECT_LT(took, milliseconds(2500));
  expectAllEnded(pidsIn(r.output));
}

}  // namespace
}  // namespace nimbrel::platform
