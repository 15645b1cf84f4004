// The stop event between `stop` and `run`, both sides in this process.
#include "platform/agent_stop_event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/signals.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AgentStopEvent, NoAgentMeansNothingToWaitFor) {
  testing::TempDir dir;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(signalAgentStop(dir.path(), seconds(30)).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(5));
}

TEST(AgentStopEvent, SignalSetsTheWatchersTokenAndWaitsBoundedForItsEnd) {
  testing::TempDir dir;
  StopToken stop;
  {
    // On the development host the request travels as SIGTERM, which this watch catches.
    StopSignalWatch signals(stop);
    AgentStopEventWatch watch(stop, dir.path());
    ASSERT_TRUE(watch.problem().ok()) << watch.problem().message();
    const auto before = std::chrono::steady_clock::now();
    Status waited = signalAgentStop(dir.path(), milliseconds(600));
    const auto took = std::chrono::steady_clock::now() - before;
    // This process goes on watching, so the wait runs to its bound.
    ASSERT_TRUE(waited.is(ErrorKind::TimedOut)) << waited.message();
    EXPECT_EQ(waited.message(), "the agent did not end in time");
    EXPECT_GE(took, milliseconds(600));
    EXPECT_LT(took, seconds(5));
    // The event stays signalled until a waiter sees it.
    EXPECT_TRUE(watch.waitFor(seconds(5)));
    EXPECT_TRUE(stop.stopRequested());
  }
  // The watch has ended: the agent counts as gone.
  EXPECT_TRUE(signalAgentStop(dir.path(), seconds(30)).ok());
}

// The run's keep-alive waits here: its wait must end on the token, set by any other thread,
// and otherwise last its whole limit.
TEST(AgentStopEvent, TheWatchsWaitEndsOnTheTokenOrItsLimit) {
  testing::TempDir dir;
  StopToken stop;
  AgentStopEventWatch watch(stop, dir.path());
  ASSERT_TRUE(watch.problem().ok()) << watch.problem().message();
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(watch.waitFor(milliseconds(200)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(200));

  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.requestStop();
  });
  before = std::chrono::steady_clock::now();
  EXPECT_TRUE(watch.waitFor(seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10));
  stopper.join();
  EXPECT_TRUE(watch.waitFor(seconds(30)));  // set stays set: at once
}

}  // namespace
}  // namespace nimbrel::platform
