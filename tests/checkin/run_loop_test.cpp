/*
 * Checks the timing of the agent's loops against a fake clock, so that hours of waiting pass at
 * once and can be compared to the nanosecond. The check-in tests pass a recording heartbeat to
 * checkInUntilStopped; it notes the time of each beat and then decides, by beat number, whether
 * the loop goes on, stops, restarts or removes the agent. The jitter function is tested by itself
 * with chosen random values, and the combined keep-alive and sweep loop with callbacks that note
 * their times. The tamper note's timestamps are checked here as well.
 */
#include "checkin/run_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "foundation/paths.h"
#include "foundation/tamper_note.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"
#include "update/self_update.h"

namespace nimbrel {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The longest delay is the interval plus a sixth of it, in whole nanoseconds: 60 s gives 60 + 10 =
// 70 s, 15 s gives 17.5 s, and 61 s gives 71.166666666 s because the division rounds down.
TEST(CheckinDelay, JitterStaysWithinOneSixthOfTheInterval) {
  const std::vector<std::pair<seconds, nanoseconds>> cases = {{seconds(60), seconds(70)},
                                                              {seconds(15), std::chrono::milliseconds(17500)},
                                                              {seconds(61), nanoseconds(71166666666)}};
  for (const auto& [interval, most] : cases) {
    EXPECT_EQ(checkinDelay(interval, [](uint64_t) { return 0; }), interval);
    // The random source may return the bound itself, so the upper limit is inclusive.
    EXPECT_EQ(checkinDelay(interval, [](uint64_t bound) { return bound; }), most);
    uint64_t seenBound = 0;
    // The comma expression stores the bound the function was asked for and then returns 0 as the
    // random value.
    checkinDelay(interval, [&](uint64_t bound) { return seenBound = bound, 0; });
    EXPECT_EQ(seenBound, static_cast<uint64_t>(nanoseconds(interval).count() / 6));
  }
}

// The loop against a fake clock: each wait passes in an instant and shows in the clock's time.
class CheckInLoop : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1772352900;
  testing::FakeClock clock{kStart};
  platform::StopToken stop;
  Config config;
  CheckinState state;
  std::vector<int64_t> beats;  // fake-clock nanoseconds of each heartbeat

  // The time is noted before the outcome is chosen, so beats.size() is the number of the current
  // heartbeat, counted from 1. The callback is captured by copy because the returned function
  // outlives the parameter.
  HeartbeatFn recorder(std::function<HeartbeatOutcome(size_t)> outcome) {
    return [this, outcome](Config&, CheckinState&, const platform::StopToken&) {
      beats.push_back(clock.nowUnixNanos());
      return outcome(beats.size());
    };
  }
};

TEST_F(CheckInLoop, FirstHeartbeatAtOnceThenOnePerJitteredInterval) {
  for (seconds interval : {seconds(60), seconds(15)}) {
    beats.clear();
    const int64_t started = clock.nowUnixNanos();
    // A stop request stays set, so each interval needs its own token; sharing one would end the
    // second run after a single heartbeat.
    platform::StopToken run;
    RunEnd end = checkInUntilStopped(config, state, interval, run, recorder([&](size_t n) {
                                       if (n == 50) run.requestStop();  // during the 50th heartbeat
                                       return HeartbeatOutcome::Continue;
                                     }));
    EXPECT_EQ(end, RunEnd::Stopped);
    ASSERT_EQ(beats.size(), 50u);  // the heartbeat in progress finished; no further one
    EXPECT_EQ(beats[0], started);
    for (size_t i = 1; i < beats.size(); ++i) {
      const int64_t gap = beats[i] - beats[i - 1];
      EXPECT_GE(gap, nanoseconds(interval).count());
      // Seven sixths of the interval is the jitter limit: 70 s for 60 s, 17.5 s for 15 s.
      EXPECT_LE(gap, nanoseconds(interval).count() * 7 / 6);
    }
    EXPECT_EQ(clock.nowUnixNanos(), beats.back());  // stopped without another wait
  }
}

// The stop is looked at after a heartbeat, not before the first one, so a process told to stop at
// once still reports one time.
TEST_F(CheckInLoop, AStopBeforeTheFirstHeartbeatStillLetsItRun) {
  stop.requestStop();
  EXPECT_EQ(checkInUntilStopped(config, state, seconds(60), stop,
                                recorder([](size_t) { return HeartbeatOutcome::Continue; })),
            RunEnd::Stopped);
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0], kStart * 1000000000LL);
  EXPECT_EQ(clock.nowUnixNanos(), kStart * 1000000000LL);  // no wait after it
}

// Removal must take effect right after the sixth heartbeat: the clock still shows that beat's
// time, so no interval was waited out.
TEST_F(CheckInLoop, RemovalEndsTheLoopWithoutWaiting) {
  RunEnd end = checkInUntilStopped(config, state, seconds(60), stop, recorder([](size_t n) {
                                     return n == 6 ? HeartbeatOutcome::RemoveAgentNow : HeartbeatOutcome::Continue;
                                   }));
  EXPECT_EQ(end, RunEnd::RemoveAgent);
  EXPECT_EQ(beats.size(), 6u);
  EXPECT_EQ(clock.nowUnixNanos(), beats.back());
}

TEST_F(CheckInLoop, ARestartThatCannotHappenIsLoggedAndTheLoopGoesOn) {
  // A program that is not there cannot start (this test program must not start itself).
  testing::TempDir empty;
  // The directory is empty, so starting this path fails and the loop has to carry on.
  setProgramPathForTesting(empty.file("nimbrel-agent"));
  ::testing::internal::CaptureStderr();
  RunEnd end = checkInUntilStopped(config, state, seconds(60), stop, recorder([this](size_t n) {
                                     // The second heartbeat both proves that the loop went on and
                                     // ends it.
                                     if (n == 2) stop.requestStop();
                                     return n == 1 ? HeartbeatOutcome::RestartNow : HeartbeatOutcome::Continue;
                                   }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(end, RunEnd::Stopped);
  EXPECT_EQ(beats.size(), 2u);
  // The path override is not part of the fixture, so it has to be reset here. The checks before it
  // are EXPECTs, which let the test continue to this line when they fail.
  setProgramPathForTesting("");
  EXPECT_NE(log.find(" could not restart: "), std::string::npos) << log;
}

// The keep-alive and the sweep on one thread: each keeps its own time, whichever comes first.
TEST(KeepAliveAndSweep, KeepAliveEveryPeriodAndOneSweepAfterItsDelay) {
  struct Case {
    int64_t period, sweepDelay;         // seconds
    std::vector<int64_t> alive, swept;  // seconds after the start, up to the fifth keep-alive
  };
  // The rows cover a sweep that falls together with a keep-alive (120), between two of them (90),
  // at the very start (0), and after the loop has ended (600, never reached).
  const Case cases[] = {
      {60, 120, {0, 60, 120, 180, 240}, {120}},
      {60, 90, {0, 60, 120, 180, 240}, {90}},
      {60, 0, {0, 60, 120, 180, 240}, {0}},
      {60, 600, {0, 60, 120, 180, 240}, {}},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock{1772352900};
    const int64_t start = clock.monotonicNanos();
    auto at = [&] { return (clock.monotonicNanos() - start) / 1000000000; };
    platform::StopToken stop;
    std::vector<int64_t> alive, swept;
    keepAliveAndSweep(
        seconds(c.period), seconds(c.sweepDelay),
        [&] {
          alive.push_back(at());
          // With a 60 s period the fifth keep-alive comes at 4 × 60 = 240 s, which bounds each
          // case.
          if (alive.size() == 5) stop.requestStop();
        },
        [&] { swept.push_back(at()); }, [&](std::chrono::nanoseconds d) { return clock.waitFor(stop, d); });
    EXPECT_EQ(alive, c.alive) << c.sweepDelay;
    EXPECT_EQ(swept, c.swept) << c.sweepDelay;
  }
}

TEST(TamperNote, AppendsTimedLines) {
  testing::AgentSandbox box;
  testing::FakeClock clock(1772352900);  // 2026-03-01T08:15:00Z
  tamperNote("agent task was deleted");
  // Moves the clock from 08:15:00 to 08:15:30, so the second line shows both a new time and that
  // the first line was kept.
  clock.advance(seconds(30));
  tamperNote("agent task was disabled");
  EXPECT_EQ(platform::readFile(platform::joinPath(dataDir(), "tamper.txt")).value,
            "2026-03-01T08:15:00Z agent task was deleted\n2026-03-01T08:15:30Z agent task was disabled\n");
}

}  // namespace
}  // namespace nimbrel
