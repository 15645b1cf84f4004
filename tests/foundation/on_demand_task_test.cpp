#include "foundation/on_demand_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace nimbrel {
namespace {

using std::chrono::seconds;

// Waits, bounded, until the task's thread has ended its last round.
bool endsWithin(const OnDemandTask& task, seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (task.running()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(OnDemandTask, AsksDuringARoundMakeOneMoreAndThenTheThreadEnds) {
  platform::StopToken stop;
  std::atomic<int> rounds{0};
  std::promise<void> firstStarted, release;
  std::shared_future<void> released = release.get_future().share();
  OnDemandTask task(stop, [&](const platform::StopToken&) {
    if (++rounds == 1) {
      firstStarted.set_value();
      released.wait_for(seconds(30));
    }
  });
  EXPECT_FALSE(task.running());
  task.ask();
  ASSERT_EQ(firstStarted.get_future().wait_for(seconds(10)), std::future_status::ready);
  EXPECT_TRUE(task.running());
  for (int i = 0; i < 3; ++i) task.ask();
  release.set_value();
  ASSERT_TRUE(endsWithin(task, seconds(10)));
  EXPECT_EQ(rounds, 2);

  // Idle, without a thread: the next ask starts one again.
  task.ask();
  ASSERT_TRUE(endsWithin(task, seconds(10)));
  EXPECT_EQ(rounds, 3);
}

TEST(OnDemandTask, JoinStopsTheRoundAndNothingStartsAfterIt) {
  platform::StopToken stop;
  std::atomic<int> rounds{0};
  std::promise<void> started;
  OnDemandTask task(stop, [&](const platform::StopToken& s) {
    if (++rounds == 1) started.set_value();
    s.waitFor(std::chrono::hours(1));  // a round that only the stop ends
  });
  task.ask();
  ASSERT_EQ(started.get_future().wait_for(seconds(10)), std::future_status::ready);
  task.ask();  // would make one more round, but the stop comes first
  const auto before = std::chrono::steady_clock::now();
  task.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, seconds(10));
  EXPECT_FALSE(task.running());
  task.ask();
  EXPECT_FALSE(task.running());
  EXPECT_EQ(rounds, 1);
}

}  // namespace
}  // namespace nimbrel
