#include "protection/fingerprint_cache.h"

#include <cstring>

#include "foundation/paths.h"
#include "platform/files.h"
#include "protection/protect_files.h"

namespace nimbrel {
namespace {

// The list is the agent's own, in a folder only SYSTEM and administrators can write; the
// limits only keep a damaged file from taking all memory.
constexpr uint64_t kListFileLimit = 64ull << 20;
constexpr uint64_t kRecordFileLimit = 4096;

constexpr const char* kSpace = " \t\r\n\v\f";  // what nonEmpty trims

// The rounds of xxHash64: four independent lanes keep the checksum of a 15 MB list at a few
// milliseconds.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t mixIn(uint64_t acc, uint64_t word) { return rotl(acc + word * kP2, 31) * kP1; }

bool isHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool parseDecimal(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string hex16(uint64_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kDigits[v & 15];
  return out;
}

/// True when every line is non-empty and starts and ends with something other than white
/// space: then the trimmed non-empty lines joined with "\n" are the text itself.
bool linesAreTrimmedAndNonEmpty(std::string_view list) {
  for (size_t start = 0;;) {
    const size_t end = list.find('\n', start);
    const std::string_view line = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.empty() || std::strchr(kSpace, line.front()) || std::strchr(kSpace, line.back())) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

uint64_t listChecksum(std::string_view bytes) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t lane[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int j = 0; j < 4; ++j) lane[j] = mixIn(lane[j], load64(p + i + 8 * j));
  uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18);
  for (uint64_t l : lane) h = (h ^ mixIn(0, l)) * kP1 + kP3;
  h += n;
  for (; i + 8 <= n; i += 8) h = rotl(h ^ mixIn(0, load64(p + i)), 27) * kP1 + kP3;
  for (; i < n; ++i) h = rotl(h ^ (static_cast<uint8_t>(p[i]) * kP3), 11) * kP1;
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  return h ^ (h >> 32);
}

std::string fingerprintRecord(std::string_view list, const std::string& digest) {
  return digest + " " + std::to_string(list.size()) + " " + hex16(listChecksum(list)) + "\n";
}

std::string recordedDigest(std::string_view record, std::string_view list) {
  // "<digest> <length> <checksum>\n", nothing else.
  if (record.empty() || record.back() != '\n') return {};
  record.remove_suffix(1);
  const size_t a = record.find(' ');
  const size_t b = a == std::string_view::npos ? a : record.find(' ', a + 1);
  if (b == std::string_view::npos) return {};
  const std::string_view digest = record.substr(0, a), length = record.substr(a + 1, b - a - 1),
                         checksum = record.substr(b + 1);
  uint64_t size = 0;
  if (!isHexDigest(digest) || !parseDecimal(length, size) || size != list.size()) return {};
  if (checksum != hex16(listChecksum(list))) return {};
  return std::string(digest);
}

std::string loadedDigestOf(std::string_view list, const std::string& listSha256) {
  if (linesAreTrimmedAndNonEmpty(list)) return listSha256;
  return fingerprintListDigest(std::string(list));
}

void storeFingerprintList(const std::string& list, const std::string& listSha256) {
  // No record is removed first: a record left from another list (a crash between the two
  // writes) names other content and is ignored at the next start.
  if (Status st = platform::replaceFileAtomically(protectFile(names::kMalwareHashes), list, 0600, false); !st.ok())
    return;  // a later start loads the list that is still there, with its own record
  platform::replaceFileAtomically(protectFile(names::kMalwareHashesRecord),
                                  fingerprintRecord(list, loadedDigestOf(list, listSha256)), 0600, false)
      .ignore();  // without the record the next start hashes the list
}

bool loadFingerprintList(FingerprintSet& set, std::string& digest) {
  auto list = platform::readFile(protectFile(names::kMalwareHashes), nullptr, kListFileLimit);
  if (!list.ok()) return false;
  set = FingerprintSet::fromText(list.value);
  auto record = platform::readFile(protectFile(names::kMalwareHashesRecord), nullptr, kRecordFileLimit);
  std::string recorded = record.ok() ? recordedDigest(record.value, list.value) : std::string();
  digest = recorded.empty() ? fingerprintListDigest(list.value) : std::move(recorded);
  return true;
}

}  // namespace nimbrel
