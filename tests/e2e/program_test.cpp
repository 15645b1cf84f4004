// The program's own words without a server: version, help, an unknown command, status.
#include <gtest/gtest.h>

#include "support/agent_process.h"

namespace nimbrel::e2e {
namespace {

TEST(Program, CommandWordsWithoutAServer) {
  testing::AgentSandbox home;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  ///< the whole stdout, or its first line when `firstLineOnly`
    std::string err;
    bool firstLineOnly;
  };
  const std::vector<Case> cases = {
      {{"version"}, 0, "1.0.1 (build 77)\n", "", false},
      {{"help"}, 2, "Nimbrel agent 1.0.1", "", true},
      {{"frobnicate"}, 1, "", "nimbrel-agent: unknown command frobnicate\n", false},
      {{"status"}, 1, "", "nimbrel-agent: not enrolled\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Finished r = runAgent(home, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(c.firstLineOnly ? r.out.substr(0, r.out.find('\n')) : r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace nimbrel::e2e
