// When the console's removal confirmation counts.
#include "lifecycle/removal_check.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// A fixed clock makes the limits exact: a confirmation counts up to 600 seconds either side of it.
// The fixture plays both sides, signing with the seed of a new key pair while the config under
// test holds only the public key. Each refused reply differs from a good one in one respect, so a
// row shows which check turned it down. Reading the reply from JSON is tested apart from judging
// it.
constexpr int64_t kNow = 1767225600;

class RemovalConfirmation : public ::testing::Test {
 protected:
  void SetUp() override {
    server = newKeyPair().value;
    config.deviceId = "dev-123";
    config.serverPublicKey = base64Encode(std::string(server.publicKey.begin(), server.publicKey.end()));
  }
  std::string rawSig(const std::string& device, int64_t ts) {
    return signMessage(server.seed, removalConfirmationText(device, ts));
  }
  // The signature covers the same time and device that are passed in, so an old reply is still
  // correctly signed and can fail on its age alone.
  RemoveCheckReply reply(int64_t ts, const std::string& device = "dev-123") {
    return {true, ts, base64Encode(rawSig(device, ts))};
  }
  Ed25519KeyPair server;
  Config config;
};

TEST_F(RemovalConfirmation, TextNamesTheDeviceAndTheTime) {
  EXPECT_EQ(removalConfirmationText("dev-123", 1767225600), "remove-ok|dev-123|1767225600");
}

TEST_F(RemovalConfirmation, Cases) {
  // Encodings the agent does not speak: the same signature with padding or the standard alphabet.
  auto standardAlphabet = [](std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return text;
  };
  // A signature whose URL-safe text holds "-" or "_", so that its standard form really differs.
  int64_t tsWithSymbol = kNow;
  while (base64Encode(rawSig("dev-123", tsWithSymbol)).find_first_of("-_") == std::string::npos) ++tsWithSymbol;

  struct Case {
    const char* name;
    RemoveCheckReply reply;
    bool accepted;
  };
  // The signed text holds the device and the time but not this flag, so the signature stays valid
  // and the flag must be checked by itself.
  RemoveCheckReply notOk = reply(kNow);
  notOk.ok = false;
  RemoveCheckReply badSig = reply(kNow);
  badSig.sig = base64Encode(rawSig("dev-123", kNow + 1));
  RemoveCheckReply padded = reply(kNow);
  // A signature has 64 bytes, one more than a multiple of three, so "==" is its correct padding
  // and only the form is refused.
  padded.sig += "==";
  RemoveCheckReply standard = reply(tsWithSymbol);
  standard.sig = standardAlphabet(standard.sig);
  // For the far past, kNow minus INT64_MIN does not fit in int64_t, so the age check has to cope
  // with times whose plain difference would overflow.
  const std::vector<Case> cases = {
      {"now", reply(kNow), true},
      {"600 s old", reply(kNow - 600), true},
      {"600 s ahead", reply(kNow + 600), true},
      {"601 s old", reply(kNow - 601), false},
      {"601 s ahead", reply(kNow + 601), false},
      {"far past", reply(INT64_MIN), false},
      {"far future", reply(INT64_MAX), false},
      {"not ok", notOk, false},
      {"another device", reply(kNow, "dev-124"), false},
      {"signature over another time", badSig, false},
      {"padded", padded, false},
      {"standard alphabet", standard, false},
      {"empty signature", {true, kNow, ""}, false},
  };
  // The last argument works out to tsWithSymbol, an age of zero. It proves the URL-safe form of
  // this signature is accepted before its standard form is refused below.
  ASSERT_TRUE(removalConfirmed(config, reply(tsWithSymbol), kNow + (tsWithSymbol - kNow)));
  for (const auto& c : cases) EXPECT_EQ(removalConfirmed(config, c.reply, kNow), c.accepted) << c.name;

  // This comes last because it changes the config that the rows above use.
  config.serverPublicKey = "";
  EXPECT_FALSE(removalConfirmed(config, reply(kNow), kNow)) << "no server key";
}

TEST_F(RemovalConfirmation, ReplyIsReadWithoutRegardToCase) {
  auto parsed = parseJson(R"({"OK":true,"Ts":1767225600,"SIG":"abc","extra":1})");
  ASSERT_TRUE(parsed.ok());
  auto r = removeCheckReplyFromJson(parsed.value);
  ASSERT_TRUE(isOk(r.status));
  EXPECT_TRUE(r.value.ok);
  EXPECT_EQ(r.value.ts, 1767225600);
  EXPECT_EQ(r.value.sig, "abc");
  // All three texts are valid JSON, so the refusal comes from the value types or from the missing
  // object, not from the parser.
  for (const char* text : {R"({"ok":"yes","ts":1,"sig":"a"})", R"({"ok":true,"ts":"1","sig":"a"})", "[]"}) {
    auto wrong = parseJson(text);
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(removeCheckReplyFromJson(wrong.value).ok()) << text;
  }
}

}  // namespace
}  // namespace nimbrel
