#pragma once
// The server's signing key as tests play it: a key pair made once per test, the config that
// trusts it, and signatures in the form the server sends them (base64).
#include <string>
#include <string_view>

#include "foundation/config.h"
#include "foundation/crypto.h"

namespace nimbrel::testing {

class ServerKeys {
 public:
  /// A fresh key pair; a second object is a stranger whose signatures must not verify.
  ServerKeys();
  /// The public key as `Config::serverPublicKey` holds it.
  std::string publicKeyText() const;
  /// Sets `config.serverPublicKey` to this key.
  void trustIn(Config& config) const;
  /// The signature of `message`, base64 as sent.
  std::string sign(std::string_view message) const;
  /// The raw 64-byte signature.
  std::string signRaw(std::string_view message) const;
  const Ed25519KeyPair& pair() const { return pair_; }

 private:
  Ed25519KeyPair pair_;
};

}  // namespace nimbrel::testing
