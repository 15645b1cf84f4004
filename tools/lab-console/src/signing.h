// Crypto and encoding helpers of the lab console, on libsodium.
// Keys and signatures are raw byte strings here; text forms use the
// URL-safe base64 alphabet without padding, as the agent does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lab {

/// Must run once before any other helper; false when libsodium cannot start.
bool crypto_init();

std::string b64encode(const std::string& bytes);
/// Strict decode: any padding, foreign character or stray bit fails.
bool b64decode(const std::string& text, std::string& bytes);

std::string random_bytes(std::size_t n);
std::string hex(const std::string& bytes);
std::string sha256_hex(const std::string& data);

struct KeyPair {
  std::string seed;        // 32 bytes
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes, libsodium layout
};

/// seed must hold exactly 32 bytes.
KeyPair keypair_from_seed(const std::string& seed);
KeyPair new_keypair();

/// Pure Ed25519; returns the 64-byte signature.
std::string sign(const KeyPair& key, const std::string& message);
bool verify(const std::string& public_key, const std::string& message, const std::string& signature);

/// Texts the agent rebuilds before it checks a server signature.
std::string command_text(const std::string& id, const std::string& device_id, const std::string& type,
                         const std::string& payload, std::int64_t ts);
std::string blocklist_text(std::int64_t version, const std::string& device_id, const std::vector<std::string>& domains);
/// What a device signs for a request: device id, "|", the X-NB-TS text.
std::string request_text(const std::string& device_id, const std::string& ts);

/// Four groups of four from A-Z and 2-9, joined by "-".
std::string enrolment_code();

}  // namespace lab
