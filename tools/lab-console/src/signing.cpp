/*
 * Wraps libsodium so that keys, signatures and digests travel as plain std::string bytes, and
 * builds the exact texts that get signed. An outgoing message is composed by one of the text
 * functions, signed, then turned into base64; an incoming signature is decoded first and then
 * verified against a text built the same way. The only shared state is libsodium's own, which
 * crypto_init sets up.
 */
#include "signing.h"

#include <sodium.h>

namespace lab {

bool crypto_init() { return sodium_init() >= 0; }

std::string b64encode(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder counts its terminating NUL
  return out;
}

// Decodes into a scratch buffer that is larger than any possible result, then trims it: four
// characters get 6 bytes and end as 3. The swap comes last, so a failed decode leaves the caller's
// bytes untouched.
bool b64decode(const std::string& text, std::string& bytes) {
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(&out[0]), out.size(), text.c_str(), text.size(), nullptr, &len,
                        &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return false;
  // Because end is passed, libsodium reports success even when it stops early at a foreign
  // character. Without this test "AA==" would be accepted as "AA".
  if (end != text.c_str() + text.size()) return false;
  out.resize(len);
  bytes.swap(out);
  return true;
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  randombytes_buf(&out[0], n);
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(&out[0], out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out.pop_back();
  return out;
}

std::string sha256_hex(const std::string& data) {
  std::string digest(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(&digest[0]), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size());
  return hex(digest);
}

// libsodium reads a full seed from the pointer and cannot see the string's length, so the caller
// must guarantee it.
KeyPair keypair_from_seed(const std::string& seed) {
  KeyPair k;
  k.seed = seed;
  k.public_key.assign(crypto_sign_PUBLICKEYBYTES, '\0');
  k.secret_key.assign(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(&k.public_key[0]),
                           reinterpret_cast<unsigned char*>(&k.secret_key[0]),
                           reinterpret_cast<const unsigned char*>(seed.data()));
  return k;
}

KeyPair new_keypair() { return keypair_from_seed(random_bytes(crypto_sign_SEEDBYTES)); }

std::string sign(const KeyPair& key, const std::string& message) {
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(&sig[0]), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(key.secret_key.data()));
  return sig;
}

bool verify(const std::string& public_key, const std::string& message, const std::string& signature) {
  // The lengths are checked first because the call below takes bare pointers; a short key or
  // signature gives false instead of a read past its end.
  if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(public_key.data())) == 0;
}

std::string command_text(const std::string& id, const std::string& device_id, const std::string& type,
                         const std::string& payload, std::int64_t ts) {
  return id + "|" + device_id + "|" + type + "|" + payload + "|" + std::to_string(ts);
}

// The list enters the text only as a digest of its entries joined by line feeds, so their order
// matters: swapping two different domains changes the signed text.
std::string blocklist_text(std::int64_t version, const std::string& device_id,
                           const std::vector<std::string>& domains) {
  std::string joined;
  for (std::size_t i = 0; i < domains.size(); ++i) {
    if (i) joined += '\n';
    joined += domains[i];
  }
  return std::to_string(version) + "|" + device_id + "|" + sha256_hex(joined);
}

std::string request_text(const std::string& device_id, const std::string& ts) { return device_id + "|" + ts; }

std::string enrolment_code() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789";
  std::string code;
  for (int group = 0; group < 4; ++group) {
    if (group) code += '-';
    // sizeof counts the closing NUL, so 35 - 1 leaves the 34 usable characters.
    // randombytes_uniform picks each with equal chance, which a plain modulo would not.
    for (int i = 0; i < 4; ++i) code += alphabet[randombytes_uniform(sizeof alphabet - 1)];
  }
  return code;
}

}  // namespace lab
