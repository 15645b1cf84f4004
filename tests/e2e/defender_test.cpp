// Scan requests from the console through the built program against the lab console.
#include <gtest/gtest.h>

#include "support/enrolled_agent.h"

namespace nimbrel::e2e {
namespace {

class ScanRequests : public EnrolledAgentTest {
 protected:
  void setProtection(int on) {
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer",
              {{"protect",
                {{"on", on},
                 {"hashes", ""},
                 {"daily", ""},
                 {"start_scan", false},
                 {"days", Json::array()},
                 {"full_day", -1}}}});
  }
};

TEST_F(ScanRequests, AcceptedWhileProtectionIsOn) {
  setProtection(1);
  lab.queue(agent.deviceId, {{"type", "SCAN_FULL"}});
  lab.queue(agent.deviceId, {{"type", "SCAN_QUICK"}});
  agent.runUntil(resultsReach(2));
  ASSERT_EQ(results().size(), 2u);
  EXPECT_EQ(results()[0].value("result", ""),
            "full scan started; the result appears under Protection on this device page when it finishes");
  EXPECT_EQ(results()[0].value("ok", false), true);
  EXPECT_EQ(results()[1].value("result", ""),
            "quick scan started; the result appears under Protection on this device page when it finishes");
}

TEST_F(ScanRequests, RefusedWhileProtectionIsOff) {
  setProtection(0);
  lab.queue(agent.deviceId, {{"type", "SCAN_FULL"}});
  agent.runUntil(resultsReach(1));
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0].value("result", ""),
            "Advanced Protection is not included for this device, so the agent does not scan it");
  EXPECT_EQ(results()[0].value("ok", true), false);
}

}  // namespace
}  // namespace nimbrel::e2e
