#pragma once
// The known-malware fingerprints: about a quarter of a million SHA-256 digests, looked up for
// every new file. Kept as sorted 32-byte binary digests (32 bytes an entry; a set of hex strings
// costs about 156), so the whole list fits in a few megabytes and builds in milliseconds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto.h"

namespace nimbrel {

class FingerprintSet {
 public:
  FingerprintSet() = default;
  /// From entries of 64 hexadecimal characters (either case). Anything else can never equal a
  /// file's fingerprint and is left out. Duplicates count once.
  static FingerprintSet fromEntries(const std::vector<std::string_view>& entries);
  /// From a text of entries separated by "\n" (malware-hashes.txt); parts that are not
  /// exactly 64 characters are left out.
  static FingerprintSet fromText(std::string_view text);

  bool contains(const Sha256Digest& digest) const;
  /// For a fingerprint in hexadecimal (either case).
  bool contains(std::string_view hex) const;
  /// Distinct entries.
  size_t size() const { return digests_.size(); }
  /// Bytes held, for the benchmark.
  size_t memoryBytes() const { return digests_.capacity() * sizeof(Sha256Digest); }

 private:
  void add(std::string_view hex);
  void seal();
  std::vector<Sha256Digest> digests_;
};

/// The 32 bytes of a 64-character hexadecimal text; false for anything else.
bool parseSha256Hex(std::string_view hex, Sha256Digest& out);

}  // namespace nimbrel
