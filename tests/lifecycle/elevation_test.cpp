// Asking Windows for administrator rights: which tools run, with exactly which arguments.
#include <gtest/gtest.h>

#include "foundation/powershell_text.h"

#include "lifecycle/elevation.h"
#include "support/collected_output.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(Elevation, EveryPowerShellQuoteIsDoubled) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Tools\\nimbrel-agent.exe", "'C:\\Tools\\nimbrel-agent.exe'"},
      {"", "''"},
      {"it's", "'it''s'"},
      {"\xE2\x80\x98left\xE2\x80\x99right", "'\xE2\x80\x98\xE2\x80\x98left\xE2\x80\x99\xE2\x80\x99right'"},
      {"\xE2\x80\x9Alow\xE2\x80\x9Brev", "'\xE2\x80\x9A\xE2\x80\x9Alow\xE2\x80\x9B\xE2\x80\x9Brev'"},
      // Other characters near the quotes stay as they are: the en dash U+2013, "$(...)", backticks.
      {"a\xE2\x80\x93$(calc)`b\"", "'a\xE2\x80\x93$(calc)`b\"'"},
      // A cut-off sequence at the end is left alone.
      {"x\xE2\x80", "'x\xE2\x80'"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(powerShellLiteral(text), want) << text;
}

class ElevationTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::FakeTools::available()) GTEST_SKIP() << "fake tools are shell scripts of the development host";
    env.set("NIMBREL_SKIP_ELEVATE", "");
    env.set("NIMBREL_DRYRUN", "");
    tools.emplace();
  }
  Result<Elevation> elevate(const std::string& program) {
    testing::CollectedOutput output;
    auto r = ensureElevated(output.io, "Rights needed.", program);
    printed = output.out.str();
    return r;
  }
  testing::EnvOverride env;
  std::optional<testing::FakeTools> tools;
  std::string printed;
};

TEST_F(ElevationTools, AnElevatedProcessGoesOn) {
  tools->add("net", 0, "There are no entries in the list.");
  tools->add("powershell", 0, "");
  auto r = elevate("/x/nimbrel-agent.exe");
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::Elevated);
  EXPECT_EQ(tools->calls("net"), (Calls{{"session"}}));
  EXPECT_TRUE(tools->calls("powershell").empty());
  EXPECT_EQ(printed, "");
}

TEST_F(ElevationTools, AHostileProgramPathStaysOneLiteralString) {
  tools->add("net", 2, "System error 5 has occurred.\n\nAccess is denied.");
  tools->add("powershell", 0, "");
  // A path may hold every kind of quote: none of them may end the PowerShell string.
  const std::string path =
      "C:\\Users\\pat\\Downloads\\it's \xE2\x80\x98new\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B'; calc; '\\nimbrel-agent.exe";
  auto r = elevate(path);
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::HandedOver);
  EXPECT_EQ(printed, "Rights needed.\n");
  EXPECT_EQ(tools->calls("powershell"),
            (Calls{{"-NoProfile", "-Command",
                    "Start-Process -FilePath 'C:\\Users\\pat\\Downloads\\it''s "
                    "\xE2\x80\x98\xE2\x80\x98new\xE2\x80\x99\xE2\x80\x99 "
                    "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B''; calc; ''\\nimbrel-agent.exe' -Verb RunAs"}}));
}

TEST_F(ElevationTools, AFailedPowerShellIsTheError) {
  tools->add("net", 2, "Access is denied.");
  tools->add("powershell", 1, "The operation was canceled by the user.");
  auto r = elevate("/x/nimbrel-agent.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "could not ask Windows for administrator rights: exit status 1: The operation was canceled by the user.");
}

TEST_F(ElevationTools, SkipElevateRunsNoTool) {
  env.set("NIMBREL_SKIP_ELEVATE", "1");
  tools->add("net", 2, "");
  tools->add("powershell", 0, "");
  auto r = elevate("/x/nimbrel-agent.exe");
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::Elevated);
  EXPECT_TRUE(tools->calls("net").empty());
  EXPECT_TRUE(tools->calls("powershell").empty());
}

}  // namespace
}  // namespace nimbrel
