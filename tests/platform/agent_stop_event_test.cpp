// The stop event between `stop` and `run`, both sides in this process.
#include "platform/agent_stop_event.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(stop.waitFor(seconds(5)));
  }
  // The watch has ended: the agent counts as gone.
  EXPECT_TRUE(signalAgentStop(dir.path(), seconds(30)).ok());
}

}  // namespace
}  // namespace nimbrel::platform
