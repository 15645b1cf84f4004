/*
 * Checks how a BackgroundTask ends: by an explicit stop, by leaving its scope, or without ever
 * having started. The work gets the stop token that the test handed to the constructor, and a stop
 * on one task requests it for every task sharing that token. The work waits for an hour through
 * the clock, so a quick join shows that the stop woke it.
 */
#include "foundation/background_task.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"

namespace nimbrel {
namespace {

using std::chrono::steady_clock;

// A task like the keep-alive: work, then a long pause through the clock, for ever.
void periodic(std::atomic<int>& rounds, const platform::StopToken& stop) {
  do {
    // Counted before the wait, so a stop during the first pause leaves the count at 1.
    ++rounds;
  } while (!platform::clock().waitFor(stop, std::chrono::minutes(60)));
}

TEST(BackgroundTask, StopEndsEveryTaskOfTheRunAndJoinWaitsForThem) {
  platform::StopToken stop;
  std::atomic<int> a{0}, b{0};
  BackgroundTask first("first", stop, [&](const platform::StopToken& s) { periodic(a, s); });
  BackgroundTask second("second", stop, [&](const platform::StopToken& s) { periodic(b, s); });
  first.start();
  second.start();
  while (a == 0 || b == 0) std::this_thread::yield();
  const auto before = steady_clock::now();
  first.stop();
  first.join();
  second.join();  // shares the run's token
  // Far below the 60-minute pause, yet roomy enough for a slow machine.
  EXPECT_LT(steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(BackgroundTask, LeavingTheScopeStopsAndJoins) {
  platform::StopToken stop;
  // Declared outside the inner scope, because the work still writes it while the task is being
  // destroyed.
  std::atomic<bool> ended{false};
  {
    BackgroundTask task("scoped", stop, [&](const platform::StopToken& s) {
      platform::clock().waitFor(s, std::chrono::minutes(60));
      ended = true;
    });
    task.start();
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(stop.stopRequested());
}

TEST(BackgroundTask, JoinWithoutStartReturnsAtOnce) {
  platform::StopToken stop;
  BackgroundTask task("never", stop, [](const platform::StopToken&) { FAIL() << "the work ran"; });
  task.join();
  // A join alone doesn't request a stop, so other tasks on the same token would go on.
  EXPECT_FALSE(stop.stopRequested());
}

}  // namespace
}  // namespace nimbrel
