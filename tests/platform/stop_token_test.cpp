#include "platform/stop_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nimbrel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(StopToken, WakesEveryWaiterAndStaysSet) {
  StopToken stop;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i) waiters.emplace_back([&] { woken += stop.waitFor(std::chrono::seconds(20)) ? 1 : 0; });
  std::this_thread::sleep_for(milliseconds(50));
  const auto before = steady_clock::now();
  stop.requestStop();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 8);
  EXPECT_LT(steady_clock::now() - before, std::chrono::seconds(5));
  // Set once, set for good: later waits and a second request change nothing.
  stop.requestStop();
  EXPECT_TRUE(stop.stopRequested());
  EXPECT_TRUE(stop.waitFor(milliseconds(0)));
  EXPECT_TRUE(stop.waitFor(std::chrono::hours(1)));
}

// A callback is how a wait the token cannot end (a kernel wait) learns of the stop: it runs once,
// at the stop or at once when the token is set already, and never after it is gone.
TEST(StopCallback, RunsOnceAtTheStopAndNeverAfterItIsGone) {
  StopToken stop;
  int early = 0, gone = 0, late = 0;
  StopCallback beforeTheStop(stop, [&] { ++early; });
  {
    StopCallback removed(stop, [&] { ++gone; });
  }
  EXPECT_EQ(early, 0);
  std::thread setter([&] { stop.requestStop(); });
  setter.join();
  stop.requestStop();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(gone, 0);
  StopCallback afterTheStop(stop, [&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(StopToken, WaitsEndAtTheirBound) {
  StopToken stop;
  for (milliseconds bound : {milliseconds(0), milliseconds(-5), milliseconds(80)}) {
    const auto before = steady_clock::now();
    EXPECT_FALSE(stop.waitFor(bound));
    const auto took = steady_clock::now() - before;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + milliseconds(2000));
  }
  EXPECT_FALSE(stop.stopRequested());
}

TEST(StopToken, TheLongestWaitDoesNotOverflow) {
  StopToken stop;
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(30));
    stop.requestStop();
  });
  EXPECT_TRUE(stop.waitFor(std::chrono::nanoseconds::max()));
  setter.join();
}

}  // namespace
}  // namespace nimbrel::platform
