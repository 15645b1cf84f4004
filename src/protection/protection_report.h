#pragma once
// The protection report: the state of Advanced Protection and the findings not yet delivered,
// sent to the console.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/json.h"
#include "platform/stop_token.h"
#include "protection/defender_status.h"
#include "protection/protection_state.h"

namespace nimbrel {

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
