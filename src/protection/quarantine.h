#pragma once
// Moving a found file out of users' reach, and recording what was found.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/user_file.h"

namespace nimbrel {

/// Quarantines the file at `path` (fingerprint may be empty) and records the finding. Takes
/// the protection lock itself: the caller must not hold it. The file is opened without
/// following links; a path that is not a regular file with one link is recorded as "failed".
void quarantine(const std::string& path, const std::string& engine, const std::string& threat,
                const std::string& sha256);
/// The same for the file that was opened and hashed: exactly that file is moved, whatever its
/// name leads to by now.
void quarantineOpened(platform::UserFile& file, const std::string& path, const std::string& engine,
                      const std::string& threat, const std::string& sha256);
/// "<nanoseconds>-<first 12 of sha256>.quarantined".
std::string quarantinedName(int64_t unixNanos, const std::string& sha256);
/// Runs just before the move (tests swap the file there).
void setBeforeQuarantineMoveForTesting(std::function<void()> hook);
bool beforeQuarantineMoveSetForTesting();

}  // namespace nimbrel
