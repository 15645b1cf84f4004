/*
 * Covers the path of a block list reply from JSON to the hosts file, without a network.
 * blocklistReplyFromJson decodes the reply, blocklistSignedText builds the text its signature
 * covers, and enforceBlocklist checks that signature before it writes the hosts section and
 * updates the config. The tests hold it to a strict order: a reply that does not verify changes
 * neither the config nor the hosts file, while a verified one records its version even when the
 * write fails.
 */
#include "protection/blocklist_sync.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/hosts_file.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// The signed text is the version, the device id and a digest of 64 hex digits, joined by "|". The
// domains go in exactly as received, so any clean-up must come after the signature check. An empty
// list still gets a digest.
TEST(BlocklistSignedText, DigestOfTheDomainsAsReceived) {
  struct Case {
    int64_t version;
    std::vector<std::string> domains;
    std::string expected;
  };
  const Case cases[] = {
      {7, {"a.example", "b.example"}, "7|dev-1|2a191a2b08b137ec8a456ced0dd264342eef15e085432e31a7c5c072c734654d"},
      // No trimming, no case change, no line feed after the last entry.
      {12,
       {" Ads.Example ", "ads.example"},
       "12|dev-1|9a5e9775c7579c870cc14114e85cd825c3b349210e5b1ec3045142d770b60a87"},
      {0, {}, "0|dev-1|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const auto& c : cases) EXPECT_EQ(blocklistSignedText(c.version, "dev-1", c.domains), c.expected);
}

// Key names match in any letter case, unknown keys are ignored and missing ones leave their field
// empty. A field of the wrong type, even one entry in the domains, refuses the whole reply.
TEST(BlocklistReplyDecoding, Cases) {
  struct Case {
    const char* json;
    bool ok;
    int64_t version;
    std::vector<std::string> domains;
    std::string sig;
  };
  const Case cases[] = {
      {R"({"version":3,"domains":["a.example","b.example"],"sig":"abc"})", true, 3, {"a.example", "b.example"}, "abc"},
      {R"({"Version":4,"DOMAINS":[],"Sig":"s","extra":1})", true, 4, {}, "s"},
      {R"({"version":5})", true, 5, {}, ""},
      {R"({"version":"5","domains":[],"sig":""})", false, 0, {}, ""},
      {R"({"version":5,"domains":"a.example","sig":""})", false, 0, {}, ""},
      {R"({"version":5,"domains":["a.example",3],"sig":""})", false, 0, {}, ""},
      {R"([1,2])", false, 0, {}, ""},
  };
  for (const auto& c : cases) {
    auto reply = blocklistReplyFromJson(parseJson(c.json).value);
    ASSERT_EQ(reply.ok(), c.ok) << c.json;
    if (!c.ok) continue;
    EXPECT_EQ(reply.value.version, c.version) << c.json;
    EXPECT_EQ(reply.value.domains, c.domains) << c.json;
    EXPECT_EQ(reply.value.sig, c.sig) << c.json;
  }
}

// The config starts as if an earlier list were in force: version 1, enforced, 5 domains blocked.
// No list used below blocks 5 domains, so a test can tell an untouched count from a new one.
class EnforceBlocklist : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = newKeyPair();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs with an empty
    // key.
    ASSERT_TRUE(pair.ok());
    key = pair.value;
    config.deviceId = "dev-42";
    config.server = "https://console.example";
    config.serverPublicKey = base64Encode(std::string(key.publicKey.begin(), key.publicKey.end()));
    config.blocklistVersion = 1;
    config.hostsEnforced = true;
    config.blockedDomains = 5;
  }
  BlocklistReply signedReply(int64_t version, std::vector<std::string> domains,
                             const std::string& deviceId = "dev-42") {
    BlocklistReply r;
    r.version = version;
    r.domains = std::move(domains);
    // Signs r.domains, since the parameter was moved from on the line before. Passing another
    // deviceId gives a reply that is well signed but meant for a different device.
    r.sig = base64Encode(signMessage(key.seed, blocklistSignedText(version, deviceId, r.domains)));
    return r;
  }
  std::string hosts() { return platform::readFile(sandbox.hostsPath()).value; }

  testing::AgentSandbox sandbox;
  Ed25519KeyPair key;
  Config config;
};

TEST_F(EnforceBlocklist, VerifiedListIsAppliedAndRecorded) {
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.hostsPath(), "127.0.0.1 localhost\n")));
  ASSERT_TRUE(isOk(enforceBlocklist(config, signedReply(9, {"Ads.example", "console.example", "track.example"}))));
  EXPECT_EQ(config.blocklistVersion, 9);
  EXPECT_TRUE(config.hostsEnforced);
  EXPECT_EQ(config.blockedDomains, 2);
  // The existing line stays in front of the marked section, and Ads.example is written in lower
  // case although the signature covers it as sent.
  EXPECT_EQ(hosts(), std::string("127.0.0.1 localhost\n") + kBlockBeginMarker +
                         "\n0.0.0.0 ads.example\n0.0.0.0 www.ads.example\n0.0.0.0 track.example\n0.0.0.0 "
                         "www.track.example\n" +
                         kBlockEndMarker + "\n");
}

TEST_F(EnforceBlocklist, RejectedRepliesChangeNothing) {
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.hostsPath(), "127.0.0.1 localhost\n")));
  BlocklistReply otherDomains = signedReply(9, {"ads.example"});
  otherDomains.domains = {"ads.example", "bank.example"};  // digest over different domains
  BlocklistReply otherVersion = signedReply(9, {"ads.example"});
  otherVersion.version = 10;
  BlocklistReply padded = signedReply(9, {"ads.example"});
  // An Ed25519 signature has 64 bytes, one more than a multiple of three, so "==" is the padding
  // standard base64 would give it. The reply is still refused.
  padded.sig += "==";
  BlocklistReply otherKey = signedReply(9, {"ads.example"});
  auto stranger = newKeyPair().value;
  otherKey.sig = base64Encode(signMessage(stranger.seed, blocklistSignedText(9, "dev-42", otherKey.domains)));
  const std::pair<const char*, BlocklistReply> cases[] = {
      {"digest over different domains", otherDomains},
      {"different version", otherVersion},
      {"signed for another device", signedReply(9, {"ads.example"}, "dev-43")},
      {"signature with padding", padded},
      {"another key", otherKey},
      {"no signature", BlocklistReply{9, {"ads.example"}, ""}},
  };
  for (const auto& [what, reply] : cases) {
    Status err = enforceBlocklist(config, reply);
    ASSERT_FALSE(err.ok()) << what;
    EXPECT_EQ(err.message(), "block list signature did not verify; ignoring it") << what;
    EXPECT_EQ(config.blocklistVersion, 1) << what;
    EXPECT_TRUE(config.hostsEnforced) << what;
    EXPECT_EQ(config.blockedDomains, 5) << what;
    EXPECT_EQ(hosts(), "127.0.0.1 localhost\n") << what;
  }
}

TEST_F(EnforceBlocklist, MalformedServerKeyNeverVerifies) {
  // An Ed25519 public key has 32 bytes. The lengths tried are one short, one over and none, while
  // the reply itself is properly signed.
  for (size_t n : {31u, 33u, 0u}) {
    config.serverPublicKey = base64Encode(std::string(n, '\x01'));
    Status err = enforceBlocklist(config, signedReply(9, {"ads.example"}));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(config.blocklistVersion, 1);
  }
}

TEST_F(EnforceBlocklist, FailedWriteRecordsVersionAndNamesThePath) {
  // The parent folder does not exist, so the write must fail after the signature has already
  // verified.
  const std::string path = platform::joinPath(sandbox.dir.file("missing-folder"), "hosts");
  sandbox.env.set("NIMBREL_HOSTS", path);
  Status err = enforceBlocklist(config, signedReply(11, {"ads.example"}));
  ASSERT_FALSE(err.ok());
  const std::string prefix = "cannot write " + path +
                             " (run the agent as administrator/root to enforce the block list): ";
  EXPECT_EQ(err.message().rfind(prefix, 0), 0u) << err.message();
  ASSERT_NE(err.error().cause(), nullptr);
  EXPECT_EQ(err.message(), prefix + err.error().cause()->message());
  // The new version is kept although nothing was written; hostsEnforced turns false to show that,
  // and the count stays at 5.
  EXPECT_EQ(config.blocklistVersion, 11);
  EXPECT_FALSE(config.hostsEnforced);
  EXPECT_EQ(config.blockedDomains, 5);
}

TEST_F(EnforceBlocklist, EmptyVerifiedListRemovesTheSection) {
  ASSERT_TRUE(isOk(enforceBlocklist(config, signedReply(2, {"ads.example"}))));
  ASSERT_TRUE(isOk(enforceBlocklist(config, signedReply(3, {}))));
  // The file held nothing but the section, so one line feed is left. An empty list still counts as
  // enforced, with 0 domains.
  EXPECT_EQ(hosts(), "\n");
  EXPECT_EQ(config.blocklistVersion, 3);
  EXPECT_EQ(config.blockedDomains, 0);
  EXPECT_TRUE(config.hostsEnforced);
}

}  // namespace
}  // namespace nimbrel
