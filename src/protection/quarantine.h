#pragma once
// Moving a found file out of users' reach, and telling the console what was found.
#include <functional>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/json.h"
#include "platform/stop_token.h"
#include "platform/user_file.h"
#include "protection/defender_status.h"
#include "protection/protection_state.h"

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

/// Sends the protection report to the console; a stop ends the exchange (tried at the next turn).
void reportProtection(const Config& config, const platform::StopToken& stop);
/// What a report takes from the protection state.
struct ReportInput {
  bool on = false;
  size_t fingerprints = 0;
  int64_t lastScanAt = 0;
  std::string lastScanKind;
  std::string lastScanNote;
  int64_t filesToday = 0;
  std::string daily;
  std::vector<Detection> pending;
};
/// The report body: `detections` (null when none) and `status`, members sorted by key.
Json protectionReport(const ReportInput& input, const Result<DefenderStatus>& defender);

}  // namespace nimbrel
