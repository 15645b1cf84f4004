#pragma once
// The agent's own check of new files in users' folders against the known-malware fingerprints
// and the trap-name rules.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/stop_token.h"
#include "platform/user_file.h"

namespace nimbrel {

/// Checks new and changed files of scanFolders(); may run in the worker's task and in a scan's
/// task at the same time. A stop ends it early, a Defender custom scan under way included.
void checkNewFiles(const Config& config, const platform::StopToken& stop);
/// The folders the new-file check walks.
std::vector<std::string> scanFolders();
/// Lower-case hexadecimal SHA-256 of a file's content. The file is opened without following
/// links (nor a link in place of its folder) and must be a regular file of at most 64 MiB.
Result<std::string> fileSHA256(const std::string& path);
/// The same for a file already opened and checked.
Result<std::string> fileSHA256(const platform::UserFile& file);
/// Why a file name is a trap, or empty when it is none.
std::string trapName(const std::string& name);

inline constexpr int kHashBudget = 400;
inline constexpr int kMaxFolderDepth = 3;
inline constexpr uint64_t kMaxExaminedBytes = 67108864;
inline constexpr size_t kWarnedLimit = 5000;
inline constexpr size_t kCustomScansPerCheck = 10;
/// Trap-name warnings shown one by one per pass; beyond them one summary box.
inline constexpr size_t kWarningsPerPass = 3;
/// Trap-name findings waiting for the protection report at most; more are counted, not listed.
inline constexpr size_t kPendingWarningsLimit = 200;

}  // namespace nimbrel
