#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace nimbrel::platform {
namespace {

using std::chrono::seconds;

TEST(StopSignalWatch, TerminationAndInterruptSetTheToken) {
  for (int sig : {SIGTERM, SIGINT}) {
    StopToken stop;
    StopSignalWatch watch(stop);
    ::kill(::getpid(), sig);
    EXPECT_TRUE(stop.waitFor(seconds(5))) << sig;
  }
}

TEST(StopSignalWatch, ARequestWithoutAWatchIsKeptForTheNext) {
  {
    StopToken first;
    StopSignalWatch watch(first);
  }
  ::kill(::getpid(), SIGTERM);  // the handler stays: the process is not ended
  StopToken next;
  {
    StopSignalWatch watch(next);
    EXPECT_TRUE(next.waitFor(seconds(5)));
  }
  // Taken once: a later watch starts clear.
  StopToken later;
  { StopSignalWatch again(later); }
  EXPECT_FALSE(later.stopRequested());
}

}  // namespace
}  // namespace nimbrel::platform
