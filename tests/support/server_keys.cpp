/*
 * Makes a key pair on construction and signs with its seed. Keys and signatures are raw bytes
 * inside and base64 where the config or a message carries them as text.
 */
#include "support/server_keys.h"

#include <gtest/gtest.h>

namespace nimbrel::testing {

ServerKeys::ServerKeys() {
  auto made = newKeyPair();
  EXPECT_TRUE(made.ok());
  pair_ = made.value;
}

std::string ServerKeys::publicKeyText() const {
  return base64Encode(std::string(pair_.publicKey.begin(), pair_.publicKey.end()));
}

void ServerKeys::trustIn(Config& config) const { config.serverPublicKey = publicKeyText(); }

std::string ServerKeys::sign(std::string_view message) const { return base64Encode(signRaw(message)); }

std::string ServerKeys::signRaw(std::string_view message) const { return signMessage(pair_.seed, message); }

}  // namespace nimbrel::testing
