#include "platform/signals.h"

#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

using std::chrono::seconds;

TEST(StopSignals, ARequestSetsTheLiveWatchsTokenOrWaitsForTheNextWatch) {
  {
    StopToken stop;
    StopSignalWatch watch(stop);
    raiseStopSignal();
    EXPECT_TRUE(stop.waitFor(seconds(5)));
  }
  raiseStopSignal();  // no watch alive: kept
  StopToken next;
  {
    StopSignalWatch watch(next);
    EXPECT_TRUE(next.waitFor(seconds(5)));
  }
  StopToken later;
  {
    StopSignalWatch watch(later);
    EXPECT_FALSE(later.waitFor(std::chrono::milliseconds(100)));  // taken once
  }
}

}  // namespace
}  // namespace nimbrel::platform
