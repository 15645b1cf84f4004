// Advanced Protection through the built program against the lab console: the signed
// fingerprint list, the new-file check's quarantine and the protection report.
#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/enrolled_agent.h"

namespace nimbrel::e2e {
namespace {

// Never real malware: a text made here, whose fingerprint the console lists.
const char kListed[] = "nimbrel end-to-end test file, listed as malware by the lab console\n";

class AdvancedProtection : public EnrolledAgentTest {
 protected:
  testing::TempDir downloads;
  void SetUp() override {
    const std::vector<std::string> hashes = {sha256Hex(kListed), std::string(64, 'a')};
    Json set = lab.admin("POST", "/admin/malware-hashes", {{"hashes", hashes}});
    digest = set.value("digest", "");
    lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer",
              {{"protect",
                {{"on", 1},
                 {"hashes", digest.substr(0, 16)},
                 {"daily", ""},
                 {"start_scan", false},
                 {"days", Json::array()},
                 {"full_day", -1}}}});
    agent.home.agentEnv["NIMBREL_SCAN_DIRS"] = downloads.path();
    // Long enough for the list to arrive before the first new-file check.
    agent.home.agentEnv["NIMBREL_PROTECT_DELAY"] = "2";
  }
  Json reports() { return lab.admin("GET", "/admin/devices/" + agent.deviceId + "/protection"); }
  std::string digest;
};

TEST_F(AdvancedProtection, ListedFileInDownloadsIsQuarantinedAndReported) {
  const std::string dropped = platform::joinPath(downloads.path(), "invoice.pdf");
  ASSERT_TRUE(isOk(platform::writeFile(dropped, kListed)));
  lab.queue(agent.deviceId, {{"type", "SCAN_FULL"}});
  auto quarantineReported = [&] {
    for (const auto& r : reports()) {
      const Json& d = r["detections"];
      if (d.is_array() && !d.empty()) return true;
    }
    return false;
  };
  agent.runUntil(quarantineReported, std::chrono::seconds(40));

  // The list: fetched, verified and cached as received.
  auto cached = platform::readFile(agent.home.file(names::kMalwareHashes));
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached.value, sha256Hex(kListed) + "\n" + std::string(64, 'a'));
  // With the digest it verified, so that the next start need not hash the list.
  auto record = platform::readFile(agent.home.file(names::kMalwareHashesRecord));
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record.value.substr(0, 65), sha256Hex(cached.value) + " ");
  EXPECT_NE(agent.log().find("protection: 2 known-malware fingerprints loaded\n"), std::string::npos) << agent.log();

  // The file: gone from Downloads, in quarantine, in the report.
  EXPECT_FALSE(platform::fileExists(dropped));
  auto q = platform::listDir(agent.home.file(names::kQuarantine));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value.size(), 2u);
  Json found;
  for (const auto& r : reports())
    if (r["detections"].is_array() && !r["detections"].empty()) found = r;
  ASSERT_FALSE(found.is_null()) << reports().dump();
  const Json& d = found["detections"][0];
  EXPECT_EQ(d.value("engine", ""), "Nimbrel");
  EXPECT_EQ(d.value("action", ""), "quarantined");
  // The Windows program joins the folder it was given with a backslash.
  EXPECT_EQ(d.value("path", ""), underWine() ? downloads.path() + "\\invoice.pdf" : dropped);
  EXPECT_EQ(d.value("sha256", ""), sha256Hex(kListed));
  EXPECT_EQ(found["status"].value("on", false), true);
  EXPECT_EQ(found["status"].value("fingerprints", 0), 2);
  EXPECT_EQ(found["status"].value("os", ""), "windows");

  // SCAN_FULL was accepted while protection was on.
  ASSERT_GE(results().size(), 1u);
  EXPECT_EQ(results()[0].value("ok", false), true);
  EXPECT_EQ(results()[0].value("result", ""),
            "full scan started; the result appears under Protection on this device page when it finishes");
}

TEST_F(AdvancedProtection, ListWithABadSignatureIsIgnored) {
  lab.admin("POST", "/admin/malware-hashes", {{"hashes", {sha256Hex(kListed)}}, {"bad_sig", true}});
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/heartbeat-answer",
            {{"protect", {{"on", 1}, {"hashes", "0123"}, {"daily", ""}, {"full_day", -1}}}});
  agent.runUntil([&] { return agent.log().find("did not verify") != std::string::npos; });
  EXPECT_NE(agent.log().find("protection: malware fingerprint list did not verify; ignoring it\n"), std::string::npos);
  EXPECT_FALSE(platform::fileExists(agent.home.file(names::kMalwareHashes)));
}

}  // namespace
}  // namespace nimbrel::e2e
