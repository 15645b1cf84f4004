#include "checkin/run_loop.h"

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(CheckinDelay, JitterStaysWithinOneSixthOfTheInterval) {
  const std::vector<std::pair<seconds, nanoseconds>> cases = {
      {seconds(60), seconds(70)}, {seconds(15), std::chrono::milliseconds(17500)}, {seconds(61), nanoseconds(71166666666)}};
  for (const auto& [interval, most] : cases) {
    EXPECT_EQ(checkinDelay(interval, [](uint64_t) { return 0; }), interval);
    EXPECT_EQ(checkinDelay(interval, [](uint64_t bound) { return bound; }), most);
    uint64_t seenBound = 0;
    checkinDelay(interval, [&](uint64_t bound) { return seenBound = bound, 0; });
    EXPECT_EQ(seenBound, static_cast<uint64_t>(nanoseconds(interval).count() / 6));
  }
}

TEST(TamperNote, AppendsTimedLines) {
  testing::AgentSandbox box;
  testing::FakeClock clock(1772352900);  // 2026-03-01T08:15:00Z
  tamperNote("agent task was deleted");
  clock.advance(seconds(30));
  tamperNote("agent task was disabled");
  EXPECT_EQ(platform::readFile(platform::joinPath(dataDir(), "tamper.txt")).value,
            "2026-03-01T08:15:00Z agent task was deleted\n2026-03-01T08:15:30Z agent task was disabled\n");
}

}  // namespace
}  // namespace nimbrel
