/*
 * Checks the encoding, hashing, signing and random helpers against fixed values and against each
 * other. The signature tests make a new server key pair for each test, put its public half into a
 * Config as base64 and sign with the seed, so verify runs on the same path as with a real server
 * key. Fixed seeds and signatures then show that the result depends on the seed given and not on
 * earlier calls.
 */
#include "foundation/crypto.h"

#include <gtest/gtest.h>

#include "foundation/api_client.h"

namespace nimbrel {
namespace {

std::string bytes(const Ed25519PublicKey& k) { return std::string(k.begin(), k.end()); }

TEST(Base64, UrlSafeWithoutPaddingOnly) {
  // The 24 bits split into the 6-bit values 62, 63, 63 and 62, the two digits in which the
  // URL-safe alphabet differs from the standard one.
  EXPECT_EQ(base64Encode(std::string("\xfb\xff\xfe", 3)), "-__-");
  EXPECT_EQ(base64Encode("ab"), "YWI");
  EXPECT_EQ(base64Decode("YWI").value, "ab");
  EXPECT_EQ(base64Decode("-__-").value, std::string("\xfb\xff\xfe", 3));
  // Refused in turn: padding, the standard alphabet, a blank, a newline, a lone digit (6 bits
  // can't fill a byte) and a foreign character.
  for (const char* bad : {"YWI=", "YQ==", "+//+", "YW I", "YWI\n", "Y", "*"}) {
    EXPECT_FALSE(base64Decode(bad).ok()) << bad;
  }
}

TEST(Sha256, HexDigest) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override {
    server = newKeyPair().value;
    config.serverPublicKey = base64Encode(bytes(server.publicKey));
  }
  std::string sign(const std::string& message) { return base64Encode(signMessage(server.seed, message)); }
  Ed25519KeyPair server;
  Config config;
};

TEST_F(Signatures, VerifyAcceptsOnlyTheSignedTextFromTheServerKey) {
  const std::string message = "cmd-1|dev-1|PING||1700000000";
  const std::string sig = sign(message);
  // A signature has 64 bytes, or 512 bits; at 6 bits a character that takes 86 characters without
  // padding.
  EXPECT_EQ(sig.size(), 86u);
  EXPECT_TRUE(verify(config, message, sig));
  EXPECT_FALSE(verify(config, "cmd-1|dev-2|PING||1700000000", sig));   // other device
  EXPECT_FALSE(verify(config, "cmd-1|dev-1|PING|x|1700000000", sig));  // altered
  Ed25519KeyPair other = newKeyPair().value;
  EXPECT_FALSE(verify(config, message, base64Encode(signMessage(other.seed, message))));
  EXPECT_FALSE(verify(config, message, sig + "=="));  // padding
  std::string standard = sig;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // A random signature may contain neither - nor _. The text is then unchanged and rightly
  // verifies, so the check applies only when something was replaced.
  if (standard != sig) {
    EXPECT_FALSE(verify(config, message, standard));
  }
  // 80 characters decode cleanly, but to 60 bytes instead of 64.
  EXPECT_FALSE(verify(config, message, sig.substr(0, 80)));  // short signature
  EXPECT_FALSE(verify(config, message, ""));
}

TEST_F(Signatures, ServerKeyMustBeExactly32Bytes) {
  const std::string message = "m";
  const std::string sig = sign(message);
  std::string key = bytes(server.publicKey);
  // Keys of 31, 33 and 0 bytes: each is valid base64, so it is the length that gets refused.
  for (const std::string& k : {key.substr(0, 31), key + "x", std::string()}) {
    config.serverPublicKey = base64Encode(k);
    EXPECT_FALSE(verify(config, message, sig));
    EXPECT_FALSE(serverKey(config).ok());
    if (!serverKey(config).ok()) {
      EXPECT_EQ(serverKey(config).status.message(), "server public key missing or malformed");
    }
  }
  config.serverPublicKey = "not base64!";
  EXPECT_FALSE(verify(config, message, sig));
}

// The signing key is expanded once and kept: signing with one seed, then another, then the
// first again must give each seed's own signature (RFC 8032, section 7.1, tests 1 and 2).
TEST(SignMessage, EachSeedSignsWithItsOwnKeyWhateverSignedBefore) {
  struct Case {
    const char* seed;
    std::string message;
    const char* signature;
  };
  const Case one{
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
      "f0595bbe24655141438e7a100b"};
  const Case two{
      "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "\x72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
      "eb4302aeeb00d291612bb0c00"};
  auto hex = [](const std::string& raw) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so a byte above 127 doesn't become a negative index.
    for (unsigned char c : raw) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out;
  };
  // The order covers a change of seed in both directions and the same seed twice running, so a
  // kept key that wasn't replaced would give a wrong signature.
  for (const Case* c : {&one, &two, &one, &one, &two}) {
    Ed25519Seed seed{};
    for (size_t i = 0; i < seed.size(); ++i)
      seed[i] = static_cast<uint8_t>(std::stoi(std::string(c->seed + 2 * i, 2), nullptr, 16));
    EXPECT_EQ(hex(signMessage(seed, c->message)), c->signature) << c->seed;
  }
}

TEST(RandomUpTo, StaysWithinBounds) {
  // The bound itself may be returned, so 0 leaves just 0. The largest bound doesn't fit in 32 bits
  // and would expose a truncated range.
  for (uint64_t bound : {0ull, 1ull, 7ull, 10000000000ull}) {
    for (int i = 0; i < 200; ++i) EXPECT_LE(randomUpTo(bound), bound);
  }
}

}  // namespace
}  // namespace nimbrel
