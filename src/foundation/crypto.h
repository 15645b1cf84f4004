#pragma once
// Keys, signatures, digests and encodings, all through libsodium.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace nimbrel {

using Ed25519Seed = std::array<uint8_t, 32>;
using Ed25519PublicKey = std::array<uint8_t, 32>;

/// Base64 with the URL-safe alphabet and no padding: the form of every key and signature
/// the agent stores or exchanges.
std::string base64Encode(std::string_view bytes);
/// Fails on padding, on the standard alphabet's "+" and "/", and on any other stray character.
Result<std::string> base64Decode(std::string_view text);

/// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);
/// Lower-case hex BLAKE2b-128 of the bytes: twice as fast as SHA-256, for telling whether
/// the agent's own files changed, where the digest is not one anybody else computes.
std::string quickDigestHex(std::string_view bytes);
using Sha256Digest = std::array<uint8_t, 32>;
/// SHA-256 of data that arrives in pieces (a file read in chunks, a download), without keeping it.
class Sha256 {
 public:
  Sha256();
  void update(const void* data, size_t size);
  /// The digest; the object is used up.
  Sha256Digest finish();
 private:
  alignas(16) unsigned char state_[128];  // crypto_hash_sha256_state (104 bytes) without its header here
};
/// 64 lower-case hexadecimal characters.
std::string hexOf(const Sha256Digest& digest);

struct Ed25519KeyPair {
  Ed25519Seed seed{};
  Ed25519PublicKey publicKey{};
};
/// A new key pair from the system's cryptographic random source.
Result<Ed25519KeyPair> newKeyPair();
Ed25519PublicKey publicKeyFromSeed(const Ed25519Seed& seed);
/// Pure Ed25519 signature (64 bytes) of the message.
std::string signMessage(const Ed25519Seed& seed, std::string_view message);
/// True only for a 64-byte signature that verifies.
bool verifySignature(const Ed25519PublicKey& key, std::string_view message, std::string_view signature);

/// Random bytes from the system's cryptographic source.
void randomBytes(void* out, size_t n);
/// A uniformly drawn number in [0, bound], bound >= 0.
uint64_t randomUpTo(uint64_t bound);

}  // namespace nimbrel
