#pragma once
// The agent's own check of new files in users' folders against the known-malware fingerprints
// and the trap-name rules.
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// Checks new and changed files of scanFolders(); may run in the worker's task and in a scan's
/// task at the same time. A stop ends it early, a Defender custom scan under way included.
void checkNewFiles(const Config& config, const platform::StopToken& stop);
/// The folders the new-file check walks.
std::vector<std::string> scanFolders();

inline constexpr int kHashBudget = 400;
inline constexpr int kMaxFolderDepth = 3;
inline constexpr size_t kWarnedLimit = 5000;
inline constexpr size_t kCustomScansPerCheck = 10;
/// Trap-name warnings shown one by one per pass; beyond them one summary box.
inline constexpr size_t kWarningsPerPass = 3;
/// Trap-name findings waiting for the protection report at most; more are counted, not listed.
inline constexpr size_t kPendingWarningsLimit = 200;

}  // namespace nimbrel
