#pragma once
// Microsoft Defender's condition as the protection report shows it. The Defender side answers
// the query (Get-MpComputerStatus); the report only reads the answer, through this seam.
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"

namespace nimbrel {

struct DefenderStatus {
  bool amServiceEnabled = false;
  bool antivirusEnabled = false;
  bool realTimeProtectionEnabled = false;
  int64_t antivirusSignatureAge = 0;
  int64_t quickScanAge = 0;
  int64_t fullScanAge = 0;
  bool isTamperProtected = false;
  std::string amRunningMode;
};

/// Defender is in charge: its service runs and it is not in a passive mode.
bool defenderInCharge(const DefenderStatus& status);

using DefenderQuery = std::function<Result<DefenderStatus>()>;
/// Installs the status query (the Defender code does at start-up; tests put fakes here).
/// Without one, the report says that Defender is not available.
void setDefenderQuery(DefenderQuery query);
/// Asks the installed query.
Result<DefenderStatus> queryDefender();

}  // namespace nimbrel
