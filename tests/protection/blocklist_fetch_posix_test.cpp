// syncBlocklist over real HTTP against a one-answer server on 127.0.0.1.
#include <gtest/gtest.h>

#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "platform/files.h"
#include "protection/blocklist_sync.h"
#include "protection/loopback_posix.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// Each test signs its reply with a key pair made here and gives the public half to the config, so
// what replyJson returns verifies unless a test alters it. The version starts at 1 and there is no
// hosts file yet, so an applied list shows in both.
class SyncBlocklist : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy settings of the machine running the tests could otherwise send the loopback request to
    // a proxy instead of the test server.
    sandbox.env.set("http_proxy", "").set("HTTP_PROXY", "").set("all_proxy", "").set("ALL_PROXY", "");
    key = newKeyPair().value;
    config.deviceId = "dev-7";
    config.deviceToken = "token-7";
    config.serverPublicKey = base64Encode(std::string(key.publicKey.begin(), key.publicKey.end()));
    config.blocklistVersion = 1;
    config.hostsEnforced = false;
    setCallTimeoutForTesting(std::chrono::seconds(5));
  }
  // The limit is not held by the fixture, so the short one would carry over into later tests of
  // the same process.
  void TearDown() override { setCallTimeoutForTesting(std::chrono::seconds(20)); }

  std::string replyJson(int64_t version, const std::vector<std::string>& domains) {
    Json j = Json::object();
    j["version"] = version;
    j["domains"] = domains;
    // The signature covers the version, the device id and the domains, so "dev-7" has to match
    // config.deviceId.
    j["sig"] = base64Encode(signMessage(key.seed, blocklistSignedText(version, "dev-7", domains)));
    return dumpCompact(j);
  }

  testing::AgentSandbox sandbox;
  Ed25519KeyPair key;
  Config config;
};

TEST_F(SyncBlocklist, FetchesVerifiesAndApplies) {
  testing::OneAnswerHttpServer server(200, replyJson(4, {"ads.example", "127.0.0.1"}));
  // The extra slash must not reach the request line, which is expected to start with a single one
  // before "api".
  config.server = server.url() + "/";
  ASSERT_TRUE(isOk(syncBlocklist(config)));
  EXPECT_EQ(config.blocklistVersion, 4);
  EXPECT_TRUE(config.hostsEnforced);
  EXPECT_EQ(config.blockedDomains, 1);  // the server's own host is never blocked
  EXPECT_NE(platform::readFile(sandbox.hostsPath()).value.find("0.0.0.0 www.ads.example\n"), std::string::npos);
  const std::string& request = server.request();
  EXPECT_EQ(request.rfind("GET /api/v1/agent/blocklist HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Authorization: Bearer token-7\r\n"), std::string::npos);
  EXPECT_EQ(request.find("X-NB-Sig"), std::string::npos);  // bearer token only
}

TEST_F(SyncBlocklist, FailedCallChangesNothing) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"server error text", 401, R"({"error":"not enrolled or revoked"})", "not enrolled or revoked"},
      {"undecodable answer", 200, "<html>", "invalid JSON"},
      {"wrong field type", 200, R"({"version":"4","domains":[],"sig":""})",
       "json: field version is not a whole number"},
  };
  // The server gives one answer, so each case needs its own, and with it a new address in the
  // config.
  for (const auto& c : cases) {
    testing::OneAnswerHttpServer server(c.status, c.body);
    config.server = server.url();
    Status err = syncBlocklist(config);
    ASSERT_FALSE(err.ok()) << c.what;
    EXPECT_EQ(err.message(), c.error) << c.what;
    EXPECT_EQ(config.blocklistVersion, 1) << c.what;
    EXPECT_FALSE(platform::fileExists(sandbox.hostsPath())) << c.what;
  }
  config.server = "http://" + testing::refusingLoopbackAddress();
  EXPECT_FALSE(syncBlocklist(config).ok());
  EXPECT_EQ(config.blocklistVersion, 1);
}

TEST_F(SyncBlocklist, BadSignatureLeavesHostsUntouched) {
  std::string body = replyJson(4, {"ads.example"});
  // Swapped after signing. Both names have 11 characters, so the JSON stays well formed and the
  // signature check is what refuses it.
  body.replace(body.find("ads.example"), 11, "bad.example");
  testing::OneAnswerHttpServer server(200, body);
  config.server = server.url();
  Status err = syncBlocklist(config);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message(), "block list signature did not verify; ignoring it");
  EXPECT_EQ(config.blocklistVersion, 1);
  EXPECT_FALSE(platform::fileExists(sandbox.hostsPath()));
}

}  // namespace
}  // namespace nimbrel
