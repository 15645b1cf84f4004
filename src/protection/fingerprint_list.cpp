#include "protection/fingerprint_list.h"

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "protection/protect_files.h"

namespace nimbrel {
namespace {

// The list is the agent's own, in a folder only SYSTEM and administrators can write; the
// limits only keep a damaged file from taking all memory.
constexpr uint64_t kListFileLimit = 64ull << 20;
constexpr uint64_t kRecordFileLimit = 4096;

// The one white space of the list's lines; the same as trimSpace's.
constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string_view trimmed(std::string_view line) {
  const size_t b = line.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return line.substr(b, line.find_last_not_of(kSpace) - b + 1);
}

/// Calls `each` for every part of `text` between line feeds, the empty ones included.
template <class F>
void forEachLine(std::string_view text, F&& each) {
  for (size_t start = 0;;) {
    const size_t end = text.find('\n', start);
    each(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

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

}  // namespace

std::string fingerprintListText(const std::vector<std::string>& entries) {
  std::string out;
  size_t total = 0;
  for (const auto& e : entries) total += e.size() + 1;
  out.reserve(total);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += '\n';
    out += entries[i];
  }
  return out;
}

std::string receivedListDigest(const std::vector<std::string>& entries) {
  return sha256Hex(fingerprintListText(entries));
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    const std::string_view t = trimmed(e);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::string fingerprintListDigest(std::string_view text) {
  // Streamed: a list of a quarter million entries is hashed without copying it line by line.
  Sha256 hash;
  bool first = true;
  forEachLine(text, [&](std::string_view line) {
    line = trimmed(line);
    if (line.empty()) return;
    if (!first) hash.update("\n", 1);
    hash.update(line.data(), line.size());
    first = false;
  });
  return hexOf(hash.finish());
}

std::string loadedDigestOf(std::string_view list, const std::string& listSha256) {
  // When no line is empty or padded, the trimmed lines joined again are the text itself.
  bool asReceived = true;
  forEachLine(list, [&](std::string_view line) { asReceived = asReceived && !line.empty() && trimmed(line) == line; });
  return asReceived ? listSha256 : fingerprintListDigest(list);
}

std::string listChecksum(std::string_view bytes) { return quickDigestHex(bytes); }

std::string fingerprintRecord(std::string_view list, const std::string& digest) {
  return digest + " " + std::to_string(list.size()) + " " + listChecksum(list) + "\n";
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
  if (checksum != listChecksum(list)) return {};
  return std::string(digest);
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
