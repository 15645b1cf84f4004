#include "foundation/runner.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(Runner, DryRunOnlyPlans) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::EnvOverride env;
  testing::FakeTools tools;
  tools.add("netsh", 0, "");
  env.set("NIMBREL_DRYRUN", "1");
  std::vector<std::string> planned;
  EXPECT_TRUE(isOk(sh(planned, false, "netsh", {"advfirewall", "set", "allprofiles", "state", "on"})));
  EXPECT_EQ(planned, std::vector<std::string>{"netsh advfirewall set allprofiles state on"});
  EXPECT_TRUE(tools.calls("netsh").empty());

  for (const char* notDry : {"true", "yes"}) {
    env.set("NIMBREL_DRYRUN", notDry);
    planned.clear();
    EXPECT_TRUE(isOk(sh(planned, false, "netsh", {"advfirewall", "x"})));
    EXPECT_TRUE(planned.empty());
  }
  EXPECT_EQ(tools.calls("netsh").size(), 2u);
}

TEST(Runner, FailureNamesTheCommandTheExitStatusAndTheOutput) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::EnvOverride env;
  testing::FakeTools tools;
  tools.add("netsh", 5, "  The requested operation requires elevation.  \n");
  std::vector<std::string> planned;
  auto err = sh(planned, false, "netsh", {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation"});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(),
            "netsh advfirewall firewall add rule name=Nimbrel Isolation: exit status 5 The requested operation requires "
            "elevation.");
  // The argument with a blank arrived whole.
  ASSERT_EQ(tools.calls("netsh").size(), 1u);
  EXPECT_EQ(tools.calls("netsh")[0].back(), "name=Nimbrel Isolation");
  EXPECT_TRUE(isOk(sh(planned, true, "netsh", {"x"})));  // best effort hides it
}

TEST(Runner, MissingProgramIsAnError) {
  std::vector<std::string> planned;
  auto err = sh(planned, false, "nimbrel-no-such-tool", {"a"});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("nimbrel-no-such-tool a: ", 0), 0u);
}

}  // namespace
}  // namespace nimbrel
