// Asking Windows for administrator rights: decided from the token, asked of the shell once,
// with exactly which request.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/powershell_text.h"

#include "lifecycle/elevation.h"
#include "support/collected_output.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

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

/// Stands in for the token and the shell: answers from the test, records every question.
class RecordingElevator final : public platform::Elevator {
 public:
  Result<bool> token = false;
  Status answer;
  std::vector<platform::ShellStart> asked;
  std::vector<std::chrono::milliseconds> limits;

  Result<bool> processElevated() override { return token; }
  Status shellExecute(const platform::ShellStart& start, std::chrono::milliseconds limit) override {
    asked.push_back(start);
    limits.push_back(limit);
    return answer;
  }
};

class ElevationShell : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("NIMBREL_SKIP_ELEVATE", "");
    env.set("NIMBREL_DRYRUN", "");
    platform::setElevatorForTesting(&fake);
    // No tool may run at all (no `net session`, no PowerShell), even one that would answer.
    tools.answer("net", 0, "There are no entries in the list.").answer("powershell", 0);
  }
  void TearDown() override {
    platform::setElevatorForTesting(nullptr);
    EXPECT_EQ(tools.calls(), std::vector<std::vector<std::string>>{});
  }
  Result<Elevation> elevate(const std::string& program) {
    testing::CollectedOutput output;
    auto r = ensureElevated(output.io, "Rights needed.", program);
    printed = output.out.str();
    return r;
  }
  testing::EnvOverride env;
  RecordingElevator fake;
  testing::ToolRecorder tools;
  std::string printed;
};

TEST_F(ElevationShell, AnElevatedTokenGoesOnWithoutAsking) {
  // The copy that Windows started elevated lands here: it must never ask again.
  fake.token = true;
  auto r = elevate("C:\\x\\nimbrel-agent.exe");
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::Elevated);
  EXPECT_TRUE(fake.asked.empty());
  EXPECT_EQ(printed, "");
}

TEST_F(ElevationShell, WithoutRightsTheShellIsAskedOnceWithRunAsAndABound) {
  fake.token = false;
  // Every kind of quote stays inside the one path handed over: there is no command line.
  const std::string path =
      "C:\\Users\\pat\\Downloads\\it's \"new\" \xE2\x80\x98x\xE2\x80\x99'; calc; '\\nimbrel-agent.exe";
  auto r = elevate(path);
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::HandedOver);
  EXPECT_EQ(printed, "Rights needed.\n");
  ASSERT_EQ(fake.asked.size(), 1u);
  EXPECT_EQ(fake.asked[0], (platform::ShellStart{path, "runas", ""}));
  EXPECT_EQ(fake.limits[0], std::chrono::milliseconds(kConsentTimeLimit));
}

TEST_F(ElevationShell, FailuresAreErrorsAndNothingIsAskedTwice) {
  struct Case {
    const char* name;
    Result<bool> token;
    Status answer;
    size_t asks;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"declined", false, Error("administrator rights were not given", ErrorKind::Refused), 1, ErrorKind::Refused,
       "could not get administrator rights from Windows: administrator rights were not given"},
      {"unanswered", false, Error("nobody answered", ErrorKind::TimedOut), 1, ErrorKind::TimedOut,
       "could not get administrator rights from Windows: nobody answered"},
      // A token that cannot be read asks nothing: an elevated copy in that state would ask again.
      {"unreadable token", Error("the process token could not be opened"), ok(), 0, ErrorKind::Failed,
       "could not tell whether this program has administrator rights: the process token could not be opened"},
  };
  for (const Case& c : cases) {
    fake.token = c.token;
    fake.answer = c.answer;
    fake.asked.clear();
    auto r = elevate("C:\\x\\nimbrel-agent.exe");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(fake.asked.size(), c.asks) << c.name;
  }
}

TEST_F(ElevationShell, SkipElevateAsksNothing) {
  env.set("NIMBREL_SKIP_ELEVATE", "1");
  fake.token = false;
  auto r = elevate("C:\\x\\nimbrel-agent.exe");
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.value, Elevation::Elevated);
  EXPECT_TRUE(fake.asked.empty());
}

}  // namespace
}  // namespace nimbrel
