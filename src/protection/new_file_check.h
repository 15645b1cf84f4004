#pragma once
// The agent's own check of new files in users' folders against the known-malware fingerprints.
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"

namespace nimbrel {

/// Checks new and changed files of scanFolders(); may run in the worker's task and in a scan's
/// task at the same time.
void checkNewFiles(const Config& config);
/// The folders the new-file check walks.
std::vector<std::string> scanFolders();
/// Lower-case hexadecimal SHA-256 of a file's content.
Result<std::string> fileSHA256(const std::string& path);
/// Why a file name is a trap, or empty when it is none.
std::string trapName(const std::string& name);

}  // namespace nimbrel
