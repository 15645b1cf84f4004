/*
 * Pins the text of the diagnostics report at two levels. The tail of the log is tested alone
 * through recentLogFrom, with strings in and strings out. The whole report is then built by
 * diagnostics() inside a sandbox with a fixed clock and prepared tool answers, parsed back as JSON
 * and compared member by member. One list of member names serves both the full and the unreadable
 * case, so a source that cannot be read must leave its member in place rather than drop it.
 */
#include "checkin/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/paths.h"
#include "foundation/version.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/path_text.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;
using testing::ToolRecorder;

std::string numberedLines(int from, int to, const char* end) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + end;
  return out;
}

std::string joinedLines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += (i > from ? " | line " : "line ") + std::to_string(i);
  return out;
}

TEST(RecentLog, LastTwelveLinesJoined) {
  struct Case {
    const char* name;
    std::string log;
    std::string expected;
  };
  // The line end that closes a log must not count as a line, or 12 lines would lose their first.
  // Carriage returns vanish wherever they stand, while a blank line between others keeps its place
  // and shows as two spaces between the bars.
  const Case cases[] = {
      {"5 lines", numberedLines(1, 5, "\n"), joinedLines(1, 5)},
      {"12 lines", numberedLines(1, 12, "\n"), joinedLines(1, 12)},
      {"13 lines", numberedLines(1, 13, "\n"), joinedLines(2, 13)},
      {"30 lines", numberedLines(1, 30, "\n"), joinedLines(19, 30)},
      {"Windows line ends", numberedLines(1, 3, "\r\n"), joinedLines(1, 3)},
      {"carriage returns inside lines", "a\rb\nc\r\r\n", "ab | c"},
      {"white space around the whole text", "\n\n  line 1\nline 2\n\n\n \t", "line 1 | line 2"},
      {"blank lines inside stay", "a\n\nb", "a |  | b"},
      {"empty", "", ""},
      {"only white space", " \r\n\r\n\t", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recentLogFrom(c.log), c.expected);
  }
}

// Compared as an ordered list, so a new member has to go in at its alphabetical place.
const std::vector<std::string> kMembers = {"agent_memory_mb",
                                           "agent_version",
                                           "arch",
                                           "blocked_domains",
                                           "blocklist_version",
                                           "company",
                                           "hostname",
                                           "hosts_enforced",
                                           "hosts_file",
                                           "isolated",
                                           "os",
                                           "os_version",
                                           "program",
                                           "recent_log",
                                           "server",
                                           "time",
                                           "user"};

// Keeps the order of iteration and does not sort, so a comparison catches missing, extra and
// misplaced members alike.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Digits, one dot and exactly one decimal: "12.3" passes (dot at 2, size 4), while ".5", "12." and
// "12.34" fail. The loop also refuses a second dot, as in "1..".
bool isMemoryFigure(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 2 != s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  AgentSandbox sandbox;
  // This second is 2026-03-05T14:07:09Z, the value expected of the "time" member.
  FakeClock clock{1772719629};
  ToolRecorder tools;
};

TEST_F(DiagnosticsTest, SeventeenMembersFromConfigAndHost) {
  // The line ends around the version must be gone from os_version.
  tools.answer("cmd", 0, "\r\nMicrosoft Windows [Version 10.0.19045.4046]\r\n");
  ASSERT_TRUE(
      isOk(platform::writeFile(platform::joinPath(sandbox.dataDir(), "agent.log"), numberedLines(1, 30, "\r\n"))));
  Config c;
  c.server = "https://console.example";
  c.tenant = "Contoso Ltd";
  c.user = "CONTOSO\\ann";
  c.blocklistVersion = 41;
  c.blockedDomains = 1234;
  c.hostsEnforced = true;
  c.isolated = true;

  std::string text = diagnostics(c);
  auto parsed = parseJson(text);
  ASSERT_TRUE(parsed.ok()) << text;
  const Json& j = parsed.value;
  EXPECT_EQ(keysOf(j), kMembers);
  EXPECT_EQ(dumpIndented(j), text);  // two spaces per level, nothing around the object
  // These 24 characters end with the opening quote of the value, so the memory figure is text and
  // not a JSON number.
  EXPECT_EQ(text.substr(0, 24), "{\n  \"agent_memory_mb\": \"");

  // The figure differs from run to run, so only its form is checked.
  EXPECT_TRUE(isMemoryFigure(j.at("agent_memory_mb").get<std::string>())) << j.at("agent_memory_mb");
  EXPECT_EQ(j.at("agent_version"), versionText());
  EXPECT_EQ(j.at("arch"), platform::buildArchitecture());
  EXPECT_EQ(j.at("blocked_domains"), 1234);
  EXPECT_EQ(j.at("blocklist_version"), 41);
  EXPECT_EQ(j.at("company"), "Contoso Ltd");
  EXPECT_EQ(j.at("hostname"), platform::computerName());
  EXPECT_EQ(j.at("hosts_enforced"), true);
  EXPECT_EQ(j.at("hosts_file"), sandbox.hostsPath());
  EXPECT_EQ(j.at("isolated"), true);
  EXPECT_EQ(j.at("os"), "windows");
  EXPECT_EQ(j.at("os_version"), "Microsoft Windows [Version 10.0.19045.4046]");
  EXPECT_EQ(j.at("program"), platform::ownProgramPath().value);
  EXPECT_EQ(j.at("recent_log"), joinedLines(19, 30));
  EXPECT_EQ(j.at("server"), "https://console.example");
  EXPECT_EQ(j.at("time"), "2026-03-05T14:07:09Z");
  EXPECT_EQ(j.at("user"), "CONTOSO\\ann");
}

TEST_F(DiagnosticsTest, AllMembersWhenSourcesAreUnreadable) {
  struct Case {
    const char* name;
    std::string configPath;
    bool logIsFolder;
  };
  // The order matters: the last case leaves a folder named agent.log in the state directory it
  // shares with the case before, which needs that name to be absent.
  const Case cases[] = {
      {"state directory missing", sandbox.dir.file("absent/agent.json"), false},
      {"no agent.log yet", sandbox.configPath(), false},
      {"agent.log is a folder", sandbox.configPath(), true},
  };
  // With a failing command and no output, os_version falls back to plain "windows".
  tools.answer("cmd", 1, "");  // no Windows version either
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setConfigPath(c.configPath);
    if (c.logIsFolder) {
      // Made only after setConfigPath, because stateDir() is asked for the directory of the
      // current case.
      ASSERT_TRUE(isOk(platform::makeDirs(platform::joinPath(stateDir(), "agent.log"))));
    }
    auto parsed = parseJson(diagnostics(Config{}));
    ASSERT_TRUE(parsed.ok());
    const Json& j = parsed.value;
    EXPECT_EQ(keysOf(j), kMembers);
    EXPECT_EQ(j.at("recent_log"), "");
    EXPECT_EQ(j.at("os_version"), "windows");
    EXPECT_EQ(j.at("company"), "");
    EXPECT_EQ(j.at("server"), "");
    EXPECT_EQ(j.at("blocked_domains"), 0);
    EXPECT_EQ(j.at("hosts_enforced"), false);
    // Every member keeps its type even when empty.
    for (const char* key : {"agent_memory_mb", "agent_version", "arch", "company", "hostname", "hosts_file", "os",
                            "os_version", "program", "recent_log", "server", "time", "user"}) {
      EXPECT_TRUE(j.at(key).is_string()) << key;
    }
    // An integer 0 is required here; null or an empty string would fail.
    for (const char* key : {"blocked_domains", "blocklist_version"}) EXPECT_TRUE(j.at(key).is_number_integer()) << key;
    for (const char* key : {"hosts_enforced", "isolated"}) EXPECT_TRUE(j.at(key).is_boolean()) << key;
  }
}

// A log that exists but holds no bytes reads the same as a missing one.
TEST_F(DiagnosticsTest, EmptyLogGivesEmptyRecentLog) {
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(sandbox.dataDir(), "agent.log"), "")));
  auto parsed = parseJson(diagnostics(Config{}));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.at("recent_log"), "");
}

// The expected text is spelled out, so this check of the path from file to report does not rest on
// joinedLines.
TEST_F(DiagnosticsTest, FiveLineLog) {
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(sandbox.dataDir(), "agent.log"), numberedLines(1, 5, "\n"))));
  auto parsed = parseJson(diagnostics(Config{}));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.at("recent_log"), "line 1 | line 2 | line 3 | line 4 | line 5");
}

}  // namespace
}  // namespace nimbrel
