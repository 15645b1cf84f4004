#include "protection/fingerprint_set.h"

#include <algorithm>
#include <cstring>

namespace nimbrel {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool lessThan(const Sha256Digest& a, const Sha256Digest& b) { return std::memcmp(a.data(), b.data(), a.size()) < 0; }

}  // namespace

bool parseSha256Hex(std::string_view hex, Sha256Digest& out) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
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
  if (!std::is_sorted(digests_.begin(), digests_.end(), lessThan)) std::sort(digests_.begin(), digests_.end(), lessThan);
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
  set.digests_.reserve(text.size() / 65 + 1);
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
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
