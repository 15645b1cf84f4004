#pragma once
// The protection files in the data folder: protect-state.json and malware-hashes.txt.
#include <string>
#include <vector>

#include "protection/protection_state.h"

namespace nimbrel {

/// `name` in the data folder.
std::string protectFile(const std::string& name);
/// Reads both files into `shared` (the caller holds the protection lock, i.e. calls it inside
/// ProtectionState::update). A missing or unreadable state file leaves the state as it was; a
/// missing fingerprint list leaves the set and the digest empty.
void loadProtect(ProtectShared& shared);
/// Writes the state (called inside ProtectionState::update). Empties `checked` first when it
/// holds more than 20000 entries. Failures are not reported: the state in memory stays valid.
void saveProtect(ProtectState& state);
/// The entries trimmed of white space, without those that are then empty.
std::vector<std::string> nonEmpty(const std::vector<std::string>& entries);
/// The digest of a fingerprint list as loadProtect computes it from the file's text.
std::string fingerprintListDigest(const std::string& text);

inline constexpr size_t kCheckedLimit = 20000;

}  // namespace nimbrel
