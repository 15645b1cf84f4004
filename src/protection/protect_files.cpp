#include "protection/protect_files.h"

#include <string_view>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/files.h"
#include "protection/fingerprint_cache.h"
#include "protection/protect_state_json.h"

namespace nimbrel {
namespace {

// The file is the agent's own, in a folder only SYSTEM and administrators can write; the
// limit only keeps a damaged file from taking all memory.
constexpr uint64_t kStateFileLimit = 64ull << 20;

}  // namespace

std::string protectFile(const std::string& name) { return platform::joinPath(dataDir(), name); }

std::vector<std::string> nonEmpty(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    std::string t = trimSpace(e);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::string fingerprintListDigest(const std::string& text) {
  // nonEmpty of the lines joined with "\n", streamed: a list of a quarter million entries is
  // hashed without copying it line by line.
  Sha256 hash;
  bool first = true;
  const std::string_view all(text);
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(start, end - start);
    const char* kSpace = " \t\r\n\v\f";
    const size_t b = line.find_first_not_of(kSpace);
    if (b != std::string_view::npos) {
      line = line.substr(b, line.find_last_not_of(kSpace) - b + 1);
      if (!first) hash.update("\n", 1);
      hash.update(line.data(), line.size());
      first = false;
    }
    start = end + 1;
  }
  return hexOf(hash.finish());
}

void loadProtect(ProtectShared& shared) {
  auto state = platform::readFile(protectFile(names::kProtectState), nullptr, kStateFileLimit);
  // A damaged file keeps whatever could be read from it: the findings not yet delivered matter most.
  if (state.ok()) protectStateFromJson(state.value, shared.state).ignore();
  loadFingerprintList(shared.fingerprints, shared.digest);  // false: no list, the set and digest stay empty
}

void saveProtect(ProtectState& state) {
  if (state.checked.size() > kCheckedLimit) state.checked.clear();
  // Through a temporary file and a rename: a crash while writing must not lose the pending findings.
  platform::replaceFileAtomically(protectFile(names::kProtectState), dumpCompact(protectStateToJson(state)), 0600, false)
      .ignore();  // the state in memory stays valid and is written again at the next save
}

}  // namespace nimbrel
