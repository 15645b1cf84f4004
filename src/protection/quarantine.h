#pragma once
// Moving a found file out of users' reach, and telling the console what was found.
#include <string>

#include "foundation/config.h"

namespace nimbrel {

/// Quarantines the file at `path` (fingerprint may be empty) and records the finding. Takes
/// the protection lock itself: the caller must not hold it.
void quarantine(const std::string& path, const std::string& engine, const std::string& threat,
                const std::string& sha256);
/// Sends the protection report to the console.
void reportProtection(const Config& config);

}  // namespace nimbrel
