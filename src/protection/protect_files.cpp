#include "protection/protect_files.h"

#include <atomic>
#include <mutex>

#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/fingerprint_list.h"
#include "protection/protect_state_json.h"

namespace nimbrel {
namespace {

// The file is the agent's own, in a folder only SYSTEM and administrators can write; the
// limit only keeps a damaged file from taking all memory.
constexpr uint64_t kStateFileLimit = 64ull << 20;

std::atomic<uint64_t> encodedStates{0};

// Held across the write of protect-state.json and nothing else: a leaf in the lock order
// (base/process_wide.h).
std::mutex writeLock;
uint64_t lastWritten = 0;  // under writeLock

}  // namespace

std::string protectFile(const std::string& name) { return platform::joinPath(dataDir(), name); }

void loadProtect(ProtectShared& shared) {
  auto state = platform::readFile(protectFile(names::kProtectState), nullptr, kStateFileLimit);
  // A damaged file keeps whatever could be read from it: the findings not yet delivered matter most.
  if (state.ok()) protectStateFromJson(state.value, shared.state).ignore();
  loadFingerprintList(shared.fingerprints, shared.digest);  // false: no list, the set and digest stay empty
}

ProtectStateText encodeProtectState(ProtectState& state) {
  if (state.checked.size() > kCheckedLimit) state.checked.clear();
  return {++encodedStates, dumpCompact(protectStateToJson(state))};
}

void writeProtectState(const ProtectStateText& text) {
  std::lock_guard<std::mutex> guard(writeLock);
  // Two tasks may save at once and reach this point in either order.
  if (text.sequence <= lastWritten) return;
  // Through a temporary file and a rename: a crash while writing must not lose the pending findings.
  if (platform::replaceFileAtomically(protectFile(names::kProtectState), text.json, 0600, false).ok())
    lastWritten = text.sequence;
}

void updateAndSaveProtect(const std::function<void(ProtectShared&)>& change) {
  writeProtectState(protection().update([&](ProtectShared& s) {
    change(s);
    return encodeProtectState(s.state);
  }));
}

void saveProtect(ProtectState& state) { writeProtectState(encodeProtectState(state)); }

}  // namespace nimbrel
