/*
 * Checks that the shared protection state hands out whole values and keeps policy, scan history
 * and scan requests apart. Policy and state are set separately and read together by snapshot(),
 * while requestScan() and takeScanRequest() form a bounded first-in, first-out queue.
 */
#include "protection/protection_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace nimbrel {
namespace {

TEST(ProtectionState, SnapshotShowsWhatTheSettersStored) {
  ProtectionState p;
  ProtectPolicy policy;
  policy.on = 1;
  policy.daily = "12:30";
  policy.days = {1, 3};
  ProtectState state;
  state.lastScanAt = 1772719629;
  state.threats = 2;
  p.setPolicy(policy);
  p.setState(state);
  ProtectionState::Snapshot s = p.snapshot();
  EXPECT_EQ(s.policy.on, 1);
  EXPECT_EQ(s.policy.daily, "12:30");
  EXPECT_EQ(s.policy.days, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(s.state.lastScanAt, 1772719629);
  EXPECT_EQ(s.state.threats, 2);

  p.clearPolicy();
  EXPECT_EQ(p.policy().on, 0);
  EXPECT_EQ(p.policy().daily, "");
  EXPECT_EQ(p.snapshot().state.threats, 2);  // the removal clears the policy, not the history
}

TEST(ProtectionState, QueueHoldsFourRequestsInOrderAndDropsTheFifth) {
  ProtectionState p;
  const std::vector<std::string> kinds = {"full", "quick", "full", "quick"};
  for (const auto& k : kinds) EXPECT_TRUE(p.requestScan(k));
  EXPECT_FALSE(p.requestScan("full"));
  for (const auto& k : kinds) EXPECT_EQ(p.takeScanRequest(), k);
  // An empty string means that no request is waiting.
  EXPECT_EQ(p.takeScanRequest(), "");
  EXPECT_TRUE(p.requestScan("quick"));  // room again
}

// Readers never see half of a policy while another thread replaces it.
TEST(ProtectionState, SnapshotsAreWholeWhileAnotherThreadWrites) {
  ProtectionState p;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      ProtectPolicy policy;
      // The two fields change together: 1 goes with "08:00" and 0 with an empty time.
      policy.on = i % 2;
      policy.daily = (i % 2) ? "08:00" : "";
      p.setPolicy(policy);
    }
    done = true;
  });
  size_t torn = 0;
  while (!done) {
    ProtectPolicy seen = p.policy();
    // Adds 1 when the fields disagree, such as on at 1 with an empty time. The default policy seen
    // before the first write also agrees.
    torn += (seen.on == 1) != (seen.daily == "08:00");
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace nimbrel
