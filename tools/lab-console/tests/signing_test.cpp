/*
 * Pins the signing helpers to fixed bytes, since the agent has to rebuild the same texts and
 * accept the same signatures. Known vectors cover keys, signatures and base64, while the random
 * enrolment codes are checked only for shape.
 */
#include <gtest/gtest.h>

#include "signing.h"

namespace {

// Takes two digits at a time, so "72" becomes one byte; an odd last digit is dropped.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

class Signing : public ::testing::Test {
 protected:
  // Runs before each test, which is fine because sodium_init may be called repeatedly. A failed
  // ASSERT here skips the test body.
  void SetUp() override { ASSERT_TRUE(lab::crypto_init()); }
};

// RFC 8032, section 7.1, test 2: the agent must reach the same bytes.
TEST_F(Signing, MatchesRfc8032Vector) {
  const lab::KeyPair k = lab::keypair_from_seed(
      unhex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  EXPECT_EQ(lab::hex(k.public_key), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig = lab::sign(k, unhex("72"));
  EXPECT_EQ(lab::hex(sig),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(lab::verify(k.public_key, unhex("72"), sig));
  EXPECT_FALSE(lab::verify(k.public_key, unhex("73"), sig));
  // Dropping one byte leaves 63, which exercises the length check in verify.
  EXPECT_FALSE(lab::verify(k.public_key, unhex("72"), sig.substr(1)));
}

TEST_F(Signing, Base64IsUrlSafeWithoutPadding) {
  const std::string bytes("\xfb\xff\xfe", 3);
  EXPECT_EQ(lab::b64encode(bytes), "-__-");
  // 64 bytes are 21 full groups, or 84 characters, plus 2 for the last byte.
  EXPECT_EQ(lab::b64encode(std::string(64, '\0')).size(), 86u);
  std::string out;
  ASSERT_TRUE(lab::b64decode("-__-", out));
  EXPECT_EQ(out, bytes);
  struct {
    const char* text;
  } bad[] = {{"+//+"}, {"AA=="}, {"AB"}, {"A"}, {"AA AA"}};
  for (const auto& c : bad) EXPECT_FALSE(lab::b64decode(c.text, out)) << c.text;
}

TEST_F(Signing, SignedTexts) {
  EXPECT_EQ(lab::command_text("cmd-1", "dev-a", "PING", "", 1700000000), "cmd-1|dev-a|PING||1700000000");
  EXPECT_EQ(lab::blocklist_text(0, "dev-a", {}),
            "0|dev-a|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // "a.com\nb.com", no line end after the last entry.
  EXPECT_EQ(lab::blocklist_text(3, "d", {"a.com", "b.com"}), "3|d|" + lab::sha256_hex("a.com\nb.com"));
  EXPECT_EQ(lab::request_text("dev-a", "1700000000"), "dev-a|1700000000");
}

// Four groups of 4 plus 3 dashes make 19 characters, with dashes at indexes 4, 9 and 14, where j %
// 5 is 4. Fifty rounds are run because each code is random.
TEST_F(Signing, EnrolmentCodeShape) {
  for (int i = 0; i < 50; ++i) {
    const std::string code = lab::enrolment_code();
    ASSERT_EQ(code.size(), 19u);
    for (std::size_t j = 0; j < code.size(); ++j) {
      if (j % 5 == 4) EXPECT_EQ(code[j], '-');
      else EXPECT_NE(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789").find(code[j]), std::string::npos) << code;
    }
  }
}

}  // namespace
