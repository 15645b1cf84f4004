/*
 * Checks the small JSON file that writeStatus leaves for the tray to read: its exact text, its
 * location, who may read it and what happens when it cannot be written. Values come from three
 * places, namely the config passed in, the shared protection state and the clock, which the
 * fixture fixes in advance. A recorder stands in for icacls, so access grants can be counted
 * without touching real permissions.
 */
#include "checkin/status_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/version.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/protection_state.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;
using testing::ToolRecorder;

constexpr int64_t kNow = 1772719629;

// Protection state belongs to the process, not to the fixture, so policy and state are always
// replaced together.
void setProtection(const ProtectPolicy& policy, const ProtectState& state) {
  protection().setPolicy(policy);
  protection().setState(state);
}

// An unreadable file turns into a marker text, so a comparison fails with a visible difference.
std::string readText(const std::string& path) {
  auto text = platform::readFile(path);
  return text.ok() ? text.value : "<unreadable>";
}

class StatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools.answer("icacls", 0, "processed file: status.json\n");
    setProtection({}, {});
  }
  // Leaves the shared protection state blank for whatever test runs next.
  void TearDown() override { setProtection({}, {}); }

  Config enrolled() const {
    Config c;
    c.server = "https://console.example";
    c.tenant = "Contoso Ltd";
    c.blockedDomains = 1234;
    return c;
  }

  // Members are destroyed in reverse order, so the sandbox outlives the clock and the recorder.
  AgentSandbox sandbox;
  FakeClock clock{kNow};
  ToolRecorder tools;
};

// The whole text is compared, so a new, renamed or reordered member shows up here. With no policy
// and no scan, the protection members still appear, as false, 0 or an empty string.
TEST_F(StatusFileTest, FreshDeviceMembersInByteOrder) {
  writeStatus(enrolled());
  EXPECT_EQ(readText(platform::joinPath(sandbox.dataDir(), "status.json")),
            R"({"blocked":1234,"company":"Contoso Ltd","isolated":false,"last":1772719629,"last_scan":0,)"
            R"("protect":false,"removed":false,"scan_at":"","threats":0,"version":")" +
                versionText() + "\"}");
}

TEST_F(StatusFileTest, CarriesStateAndProtectionValues) {
  struct Case {
    const char* name;
    bool isolated, removed;
    ProtectPolicy policy;
    ProtectState state;
    std::string expected;  // the members between "company" and "version"
  };
  auto scanned = [](int64_t lastScanAt, int64_t threats) {
    ProtectState s;
    s.lastScanAt = lastScanAt;
    s.threats = threats;
    return s;
  };
  ProtectPolicy on;
  on.on = 1;
  on.daily = "12:30";
  ProtectPolicy other;
  // A value other than 1 must read as "protect":false, yet the daily time "03:00" is still
  // written; the two members do not depend on each other.
  other.on = 2;
  other.daily = "03:00";
  const Case cases[] = {
      {"protection on", false, false, on, scanned(1772700000, 2),
       R"("isolated":false,"last":1772719629,"last_scan":1772700000,"protect":true,"removed":false,"scan_at":"12:30","threats":2)"},
      {"only on == 1 counts as on", false, false, other, scanned(0, 0),
       R"("isolated":false,"last":1772719629,"last_scan":0,"protect":false,"removed":false,"scan_at":"03:00","threats":0)"},
      {"isolated",
       true,
       false,
       {},
       {},
       R"("isolated":true,"last":1772719629,"last_scan":0,"protect":false,"removed":false,"scan_at":"","threats":0)"},
      {"found removed",
       false,
       true,
       {},
       {},
       R"("isolated":false,"last":1772719629,"last_scan":0,"protect":false,"removed":true,"scan_at":"","threats":0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setProtection(c.policy, c.state);
    // Starts from a clean config for each case, so the isolated and removed flags do not carry
    // over. The file itself stays and is overwritten.
    Config config = enrolled();
    config.isolated = c.isolated;
    config.removed = c.removed;
    writeStatus(config);
    EXPECT_EQ(readText(statusFilePath()),
              R"({"blocked":1234,"company":"Contoso Ltd",)" + c.expected + R"(,"version":")" + versionText() + "\"}");
  }
}

TEST_F(StatusFileTest, GrantsUsersReadOnlyWhenCreatingTheFile) {
  const std::string path = statusFilePath();
  // The list is nested because it holds one entry per icacls call, each without the tool's name; a
  // second grant would add a second entry.
  const std::vector<std::vector<std::string>> grant = {{path, "/grant", "*S-1-5-32-545:R"}};
  writeStatus(enrolled());
  EXPECT_EQ(tools.calls("icacls"), grant);

  // A later time gives the second write different content, so the test can tell a replaced file
  // from one left alone.
  clock.advance(std::chrono::seconds(61));
  writeStatus(enrolled());
  EXPECT_EQ(tools.calls("icacls"), grant);  // no second grant
  auto decoded = trayStatusFromJson(readText(path));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value.last, kNow + 61);  // but the content was replaced
}

TEST_F(StatusFileTest, WritesIntoStateDirectoryOfConfigInUse) {
  std::string other = sandbox.dir.file("elsewhere");
  ASSERT_TRUE(isOk(platform::makeDirs(other)));
  // The status file follows the directory of the config path, so it must appear here and not in
  // the sandbox's data directory. The directory is created first because a missing one is not made
  // on demand.
  setConfigPath(platform::joinPath(other, "agent.json"));
  writeStatus(enrolled());
  EXPECT_TRUE(platform::fileExists(platform::joinPath(other, "status.json")));
  EXPECT_FALSE(platform::fileExists(platform::joinPath(sandbox.dataDir(), "status.json")));
}

// The directory "absent" does not exist, so the write fails. The call must still return normally,
// create nothing and skip the grant, since there is no file to grant access to.
TEST_F(StatusFileTest, UnwritableFileIsIgnored) {
  setConfigPath(sandbox.dir.file("absent/agent.json"));
  writeStatus(enrolled());
  EXPECT_FALSE(platform::fileExists(statusFilePath()));
  EXPECT_TRUE(tools.calls("icacls").empty());
}

}  // namespace
}  // namespace nimbrel
