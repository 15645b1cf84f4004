#include "foundation/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace nimbrel {
namespace {

void ensureSodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();  // no safe way to carry on without a random source
    return true;
  }();
  (void)ready;
}

// The secret key expanded from the last seed that signed. Expanding costs as much as a
// signature, and the agent signs every request with the one device key, so it is expanded
// once. Process-wide because the key is: it stays in libsodium's guarded memory (guard pages
// around it, kept out of swap where the system allows, no access while nobody signs) for the
// life of the process; a signature with another seed expands that one in its place.
std::mutex expandedKeyLock;            // a leaf of the lock order (base/process_wide.h)
unsigned char* expandedKey = nullptr;  // crypto_sign_SECRETKEYBYTES: the seed, then the public key
bool expandedKeyFilled = false;
bool expandedKeyHolds(const Ed25519Seed& seed) {
  return expandedKeyFilled && sodium_memcmp(expandedKey, seed.data(), seed.size()) == 0;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return Error("illegal base64 data");
  }
  out.resize(len);
  return out;
}

static_assert(sizeof(crypto_hash_sha256_state) <= 128, "Sha256::state_ is too small");

Sha256::Sha256() {
  ensureSodium();
  crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

void Sha256::update(const void* data, size_t size) {
  crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                            static_cast<const unsigned char*>(data), size);
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), out.data());
  return out;
}

std::string hexOf(const Sha256Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::string quickDigestHex(std::string_view bytes) {
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex, sizeof digest * 2);
}

Result<Ed25519KeyPair> newKeyPair() {
  ensureSodium();
  Ed25519KeyPair pair;
  randombytes_buf(pair.seed.data(), pair.seed.size());
  pair.publicKey = publicKeyFromSeed(pair.seed);
  return pair;
}

Ed25519PublicKey publicKeyFromSeed(const Ed25519Seed& seed) {
  ensureSodium();
  Ed25519PublicKey pk{};
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk.data(), sk, seed.data());
  sodium_memzero(sk, sizeof sk);
  return pk;
}

std::string signMessage(const Ed25519Seed& seed, std::string_view message) {
  ensureSodium();
  std::string sig(crypto_sign_BYTES, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sig.data());
  const auto* text = reinterpret_cast<const unsigned char*>(message.data());
  std::lock_guard<std::mutex> lock(expandedKeyLock);
  if (!expandedKey) expandedKey = static_cast<unsigned char*>(sodium_malloc(crypto_sign_SECRETKEYBYTES));
  if (!expandedKey) {
    // No guarded memory to be had: expand the key for this signature alone.
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed.data());
    crypto_sign_detached(out, nullptr, text, message.size(), sk);
    sodium_memzero(sk, sizeof sk);
    return sig;
  }
  sodium_mprotect_readonly(expandedKey);
  if (!expandedKeyHolds(seed)) {
    sodium_mprotect_readwrite(expandedKey);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pk, expandedKey, seed.data());
    expandedKeyFilled = true;
    sodium_mprotect_readonly(expandedKey);
  }
  crypto_sign_detached(out, nullptr, text, message.size(), expandedKey);
  sodium_mprotect_noaccess(expandedKey);
  return sig;
}

bool verifySignature(const Ed25519PublicKey& key, std::string_view message, std::string_view signature) {
  ensureSodium();
  if (signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

void randomBytes(void* out, size_t n) {
  ensureSodium();
  randombytes_buf(out, n);
}

uint64_t randomUpTo(uint64_t bound) {
  ensureSodium();
  if (bound == UINT64_MAX) {
    uint64_t v;
    randombytes_buf(&v, sizeof v);
    return v;
  }
  // Rejection sampling keeps the draw uniform over [0, bound].
  uint64_t range = bound + 1;
  uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  uint64_t v;
  do {
    randombytes_buf(&v, sizeof v);
  } while (v >= limit);
  return v % range;
}

}  // namespace nimbrel
