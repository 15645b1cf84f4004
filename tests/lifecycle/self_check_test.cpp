// The self-test's report format and the reading of its parts.
#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "lifecycle/self_check.h"
#include "support/collected_output.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(SelfCheck, LinesPadTheLabelToOneColumn) {
  const std::string label44(44, 'l'), label50(50, 'l');
  struct Case {
    bool pass;
    std::string label, detail, want;
  };
  const std::vector<Case> cases = {
      {true, "server reachable", "https://x version 2.3",
       "PASS  server reachable                             https://x version 2.3\n"},
      // An empty detail still leaves the one blank after the column.
      {false, "server accepts this device's signature", "", "FAIL  server accepts this device's signature       \n"},
      {true, label44, "d", "PASS  " + label44 + " d\n"},
      // Longer labels are not cut.
      {true, label50, "d", "PASS  " + label50 + " d\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(selfCheckLine(c.pass, c.label, c.detail), c.want) << c.label;
}

TEST(SelfCheck, HealthVersionComesFromTheVersionText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ok":true,"version":"lab-console 1"})", "lab-console 1"},
      {R"({"VERSION":"2.3"})", "2.3"},  // keys in any letter case
      {R"({"version":""})", ""},
      {R"({"version":2.3})", ""},  // not a text
      {R"({"ok":true})", ""},
      {"<html>Service Unavailable</html>", ""},
      {"", ""},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(healthVersion(body), want) << body;
}

TEST(SelfCheck, OnlyAClosingLineWithNoProblemsIsAPass) {
  const std::string advice = " problem(s). Copy this whole output to your Nimbrel support contact if anything failed.";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"PASS  x\n\n0" + advice, true},
      {"0" + advice, true},  // a report cut down to its last bytes
      {"PASS  x\n\n10" + advice, false},
      {"PASS  x\n\n1" + advice, false},
      // A detail that quotes the words is not the closing line.
      {"FAIL  server accepts this device's signature       server said 0 problem(s).\n\n1" + advice, false},
      {"", false},
  };
  for (const auto& [report, want] : cases) EXPECT_EQ(selfCheckPassed(report), want) << report;
}

TEST(SelfCheck, WithoutStateFileOnlyTheEnrolmentLineIsPrinted) {
  testing::AgentSandbox box;
  testing::CollectedOutput output;
  Status result = cmdSelfCheck(output.io);
  const std::string out = output.out.str();
  EXPECT_EQ(result.message(), "not enrolled: run setup first");
  const size_t body = out.find("\n\n");
  ASSERT_NE(body, std::string::npos) << out;
  EXPECT_EQ(out.substr(body + 2), selfCheckLine(false, "device is enrolled", configPath()));
}

}  // namespace
}  // namespace nimbrel
