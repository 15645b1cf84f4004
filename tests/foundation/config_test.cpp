/*
 * Pins how the agent's state is written and read, and where its files live. The Config tests save
 * to a sandbox and compare the exact bytes, then feed configFromJson and loadConfig odd or broken
 * input. The Paths tests change environment variables and the config option step by step, and each
 * step builds on the settings left by the one before. The option set by setConfigPath lasts beyond
 * a single call, so it is cleared between steps.
 */
#include "foundation/config.h"

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// The values differ from a default Config where it matters: -1 shows that the sign survives, the
// backslash in the user must be escaped in JSON, and two of the switches are true.
Config sample() {
  Config c;
  c.server = "https://console.example";
  c.deviceId = "dev-1";
  c.deviceToken = "tok";
  c.tenant = "Acme";
  c.serverPublicKey = "spk";
  c.privateKey = "pk";
  c.user = "CONTOSO\\alice";
  c.blocklistVersion = -1;
  c.blockedDomains = 3;
  c.hostsEnforced = true;
  c.isolated = true;
  c.removed = false;
  return c;
}

TEST(Config, SavedFileHasEveryKeyInOrderWithTwoSpaceIndent) {
  testing::AgentSandbox box;
  Config c;
  c.server = "https://s";
  ASSERT_TRUE(isOk(saveConfig(c)));
  auto text = platform::readFile(box.configPath());
  ASSERT_TRUE(text.ok());
  // The whole text is compared, so a new key, another order or a newline after the closing brace
  // fails here.
  EXPECT_EQ(text.value,
            "{\n"
            "  \"server\": \"https://s\",\n"
            "  \"device_id\": \"\",\n"
            "  \"device_token\": \"\",\n"
            "  \"tenant\": \"\",\n"
            "  \"server_public_key\": \"\",\n"
            "  \"private_key\": \"\",\n"
            "  \"user\": \"\",\n"
            "  \"blocklist_version\": 0,\n"
            "  \"blocked_domains\": 0,\n"
            "  \"hosts_enforced\": false,\n"
            "  \"isolated\": false,\n"
            "  \"removed\": false\n"
            "}");
  EXPECT_FALSE(platform::fileExists(box.configPath() + ".tmp"));
  // The file holds the device token and the private key, so just its owner may read it. The mode
  // bits are checked only where paths use a slash.
  if (platform::pathSeparator() == '/') {
    EXPECT_EQ(platform::fileInfo(box.configPath())->mode, 0600u);
  }
}

// The file an earlier build saved is the file this one reads: the saved bytes are pinned, and
// reading them gives every field back.
TEST(Config, RoundTrip) {
  testing::AgentSandbox box;
  ASSERT_TRUE(isOk(saveConfig(sample())));
  EXPECT_EQ(platform::readFile(box.configPath()).value,
            "{\n"
            "  \"server\": \"https://console.example\",\n"
            "  \"device_id\": \"dev-1\",\n"
            "  \"device_token\": \"tok\",\n"
            "  \"tenant\": \"Acme\",\n"
            "  \"server_public_key\": \"spk\",\n"
            "  \"private_key\": \"pk\",\n"
            "  \"user\": \"CONTOSO\\\\alice\",\n"
            "  \"blocklist_version\": -1,\n"
            "  \"blocked_domains\": 3,\n"
            "  \"hosts_enforced\": true,\n"
            "  \"isolated\": true,\n"
            "  \"removed\": false\n"
            "}");
  auto loaded = loadConfig();
  ASSERT_TRUE(loaded.ok());
  // Both sides go through configToJson, so a field that it leaves out would not be compared here.
  EXPECT_EQ(dumpCompact(configToJson(loaded.value)), dumpCompact(configToJson(sample())));
}

TEST(Config, LoadsKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
  auto c = configFromJson(R"({"SERVER":"https://x","Device_ID":"d","future_key":{"a":1},"Removed":true})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value.server, "https://x");
  EXPECT_EQ(c.value.deviceId, "d");
  EXPECT_TRUE(c.value.removed);
  // A key missing from the text keeps the default of its field.
  EXPECT_EQ(c.value.blocklistVersion, 0);
  // Saving writes only the known keys.
  std::string saved = dumpCompact(configToJson(c.value));
  EXPECT_EQ(saved.find("future_key"), std::string::npos);
}

TEST(Config, NonJsonOrWrongTypesAreErrors) {
  // Types are not converted: a quoted number, a 1 for a boolean and a fraction for an integer are
  // errors, as are an empty text and a top-level array.
  for (const char* text :
       {"", "not json", "[1,2]", R"({"blocklist_version":"7"})", R"({"isolated":1})", R"({"blocklist_version":1.5})"}) {
    EXPECT_FALSE(configFromJson(text).ok()) << text;
  }
}

TEST(Config, NonJsonStateFileCountsAsNotEnrolledAndIsLeftAlone) {
  testing::AgentSandbox box;
  ASSERT_TRUE(isOk(platform::writeFile(box.configPath(), "garbage")));
  EXPECT_FALSE(loadConfig().ok());
  // Loading must not repair or replace a file it can't read.
  EXPECT_EQ(platform::readFile(box.configPath()).value, "garbage");
}

TEST(Config, FailedSaveLeavesThePreviousFileWhole) {
  testing::AgentSandbox box;
  ASSERT_TRUE(isOk(saveConfig(sample())));
  // A folder where the temporary file should go makes the save fail.
  platform::setTemporarySuffixForTesting("planted");
  // With the suffix fixed, the test can work out the temporary name beforehand and occupy it with
  // a folder, which can't be opened for writing as a file.
  ASSERT_TRUE(isOk(platform::makeDirs(platform::temporaryNameFor(box.configPath()))));
  EXPECT_FALSE(saveConfig(Config{}).ok());
  platform::setTemporarySuffixForTesting("");
  // The save failed before it touched the real file, so the old record still loads.
  EXPECT_EQ(loadConfig().value.tenant, "Acme");
}

TEST(Paths, FollowTheEnvironment) {
  testing::TempDir dir;
  testing::EnvOverride env;
  const std::string pd = dir.path();
  env.set("ProgramData", pd).set("NIMBREL_CONFIG", "").set("NIMBREL_HOSTS", "").set("SystemRoot", pd + "/Win");
  // An option left from elsewhere would take precedence over the environment for the state
  // directory.
  setConfigPath("");
  const std::string nimbrel = platform::joinPath(pd, "Nimbrel");
  EXPECT_EQ(defaultConfigPath(), platform::joinPath(nimbrel, "agent.json"));
  EXPECT_EQ(dataDir(), nimbrel);
  EXPECT_EQ(stateDir(), nimbrel);
  EXPECT_EQ(statusDir(), nimbrel);
  EXPECT_EQ(hostsPath(),
            platform::joinPath(
                platform::joinPath(platform::joinPath(platform::joinPath(pd + "/Win", "System32"), "drivers"), "etc"),
                "hosts"));

  // NIMBREL_CONFIG moves the state file and the data directory, not the status directory.
  const std::string custom = platform::joinPath(platform::joinPath(pd, "x"), "state.json");
  env.set("NIMBREL_CONFIG", custom);
  EXPECT_EQ(defaultConfigPath(), custom);
  // The data directory is the parent of the file named by the variable: x/state.json gives x.
  EXPECT_EQ(dataDir(), platform::joinPath(pd, "x"));
  EXPECT_EQ(statusDir(), nimbrel);

  // The config option moves the state directory only.
  const std::string option = platform::joinPath(platform::joinPath(pd, "y"), "agent.json");
  setConfigPath(option);
  EXPECT_EQ(stateDir(), platform::joinPath(pd, "y"));
  // NIMBREL_CONFIG is still set from the step before, so the two directories now differ: y from
  // the option, x from the variable.
  EXPECT_EQ(dataDir(), platform::joinPath(pd, "x"));
  setConfigPath("");

  env.set("NIMBREL_HOSTS", "/tmp/h");
  EXPECT_EQ(hostsPath(), "/tmp/h");

  // Empty variables count as unset, and the built-in Windows locations apply on any platform. The
  // substr takes 10 characters, the length of C:\Windows.
  env.set("ProgramData", "").set("NIMBREL_CONFIG", "").set("SystemRoot", "").set("NIMBREL_HOSTS", "");
  EXPECT_EQ(defaultConfigPath(), platform::joinPath(platform::joinPath("C:\\ProgramData", "Nimbrel"), "agent.json"));
  EXPECT_EQ(hostsPath().substr(0, 10), "C:\\Windows");
}

TEST(Paths, DryRunNeedsExactlyOne) {
  testing::EnvOverride env;
  // The value is compared as it stands: "true" doesn't switch the dry run on, and " 1" fails
  // because blanks are not trimmed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true}, {"true", false}, {"yes", false}, {"", false}, {" 1", false}};
  for (const auto& [value, want] : cases) {
    env.set("NIMBREL_DRYRUN", value);
    EXPECT_EQ(dryRun(), want) << value;
  }
}

}  // namespace
}  // namespace nimbrel
