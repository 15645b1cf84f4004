#pragma once
// The protection files in the data folder: protect-state.json, and the loading of both it and
// the fingerprint list.
#include <cstdint>
#include <functional>
#include <string>

#include "protection/protection_state.h"

namespace nimbrel {

/// `name` in the data folder.
std::string protectFile(const std::string& name);
/// Reads both files into `shared` (the caller holds the protection lock, i.e. calls it inside
/// ProtectionState::update). A missing or unreadable state file leaves the state as it was; a
/// missing fingerprint list leaves the set and the digest empty.
void loadProtect(ProtectShared& shared);

/// The text of protect-state.json, numbered in the order the states were encoded.
struct ProtectStateText {
  uint64_t sequence = 0;
  std::string json;
};
/// Encodes the state; called under the protection lock, so the numbers follow the changes.
/// Empties `checked` first when it holds more than kCheckedLimit entries.
ProtectStateText encodeProtectState(ProtectState& state);
/// Writes an encoded state, whole or not at all, after the protection lock was let go. A text
/// encoded before the one written last is left out: the file never goes back to an older
/// state. Failures are not reported: the state in memory stays valid and is written again at
/// the next save.
void writeProtectState(const ProtectStateText& text);
/// Runs `change` on protection()'s data under the protection lock, encodes the state before
/// the lock is let go and writes it after.
void updateAndSaveProtect(const std::function<void(ProtectShared&)>& change);
/// Encodes and writes a state that no other task shares.
void saveProtect(ProtectState& state);

inline constexpr size_t kCheckedLimit = 20000;

}  // namespace nimbrel
