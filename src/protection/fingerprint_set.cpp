/*
 * Turns SHA-256 texts in hexadecimal into a sorted array of 32-byte digests without duplicates,
 * and answers lookups by binary search. Both factories reserve room, pass their entries through
 * add, which drops what does not parse, and finish with seal. That call must come last, because
 * contains relies on the order that lessThan defines.
 */
#include "protection/fingerprint_set.h"

#include <algorithm>
#include <cstring>

namespace nimbrel {
namespace {

struct HexTable {
  int8_t value[256];
  HexTable() {
    // -1 marks a character that is not a hexadecimal digit; parseSha256Hex tests for it by sign.
    for (auto& v : value) v = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) value['a' + i] = value['A' + i] = static_cast<int8_t>(10 + i);
  }
};
const HexTable kHex;

// Without the cast, a char above 0x7F could be negative and index before the table.
int hexValue(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

bool lessThan(const Sha256Digest& a, const Sha256Digest& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; }

/// Fingerprints are uniformly spread, so a counting sort on the first two bytes leaves
/// buckets of a few entries each: linear time for a quarter million entries.
void sortDigests(std::vector<Sha256Digest>& v) {
  // Counts are stored one place up, so after the running sum bucket b spans start[b] to start[b +
  // 1]. A digest beginning 01 02 belongs to bucket 258 and is counted in start[259].
  std::vector<uint32_t> start(65537, 0);
  for (const auto& d : v) ++start[(d[0] << 8 | d[1]) + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<Sha256Digest> out(v.size());
  // A separate copy moves forward as buckets fill; start must keep the bounds for the sorting
  // below.
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (const auto& d : v) out[next[d[0] << 8 | d[1]]++] = d;
  for (size_t b = 0; b + 1 < start.size(); ++b) {
    if (start[b + 1] - start[b] > 1)
      std::sort(out.begin() + start[b], out.begin() + start[b + 1], [](const Sha256Digest& x, const Sha256Digest& y) {
        return std::memcmp(x.data(), y.data(), x.size()) < 0;
      });
  }
  v.swap(out);
}

}  // namespace

bool parseSha256Hex(std::string_view hex, Sha256Digest& out) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "af" gives 10 << 4 | 15 = 175. On a false return, out may already be partly overwritten.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void FingerprintSet::add(std::string_view hex) {
  Sha256Digest d;
  if (parseSha256Hex(hex, d)) digests_.push_back(d);
}

void FingerprintSet::seal() {
  // Lists usually arrive sorted; then the sort is one pass.
  if (!std::is_sorted(digests_.begin(), digests_.end(), lessThan)) sortDigests(digests_);
  // unique removes only neighbouring duplicates, so it needs the sorted order.
  digests_.erase(std::unique(digests_.begin(), digests_.end()), digests_.end());
  digests_.shrink_to_fit();
}

FingerprintSet FingerprintSet::fromEntries(const std::vector<std::string_view>& entries) {
  FingerprintSet set;
  set.digests_.reserve(entries.size());
  for (auto e : entries) set.add(e);
  set.seal();
  return set;
}

FingerprintSet FingerprintSet::fromText(std::string_view text) {
  FingerprintSet set;
  // An entry takes 64 characters and a line end; the last may lack one, hence the extra place. Two
  // entries make 129 characters: 129 / 65 + 1 = 2.
  set.digests_.reserve(text.size() / 65 + 1);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view part = text.substr(start,
                                              end == std::string_view::npos ? std::string_view::npos : end - start);
    // A line ending in CR LF has 65 characters here and is left out.
    if (part.size() == 64) set.add(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  set.seal();
  return set;
}

bool FingerprintSet::contains(const Sha256Digest& digest) const {
  return std::binary_search(digests_.begin(), digests_.end(), digest, lessThan);
}

bool FingerprintSet::contains(std::string_view hex) const {
  Sha256Digest d;
  return parseSha256Hex(hex, d) && contains(d);
}

}  // namespace nimbrel
