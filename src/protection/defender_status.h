#pragma once
// Microsoft Defender's condition on this computer, and whether it is the antivirus in charge.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace nimbrel {

/// The status query's answer (Get-MpComputerStatus); JSON keys are the cmdlet's property names.
struct DefenderStatus {
  bool amServiceEnabled = false;           ///< AMServiceEnabled
  bool antivirusEnabled = false;           ///< AntivirusEnabled
  bool realTimeProtectionEnabled = false;  ///< RealTimeProtectionEnabled
  int64_t antivirusSignatureAge = 0;       ///< AntivirusSignatureAge, days
  int64_t quickScanAge = 0;                ///< QuickScanAge, days
  int64_t fullScanAge = 0;                 ///< FullScanAge, days
  bool isTamperProtected = false;          ///< IsTamperProtected
  /// AMRunningMode: "Normal", "Passive Mode", "SxS Passive Mode", "EDR Block Mode", "Not running".
  std::string amRunningMode;
};

extern const char* const kDefenderStatusQuery;

/// Reads the status query's output: one object (a list holding one object is taken as that
/// object). Keys match without regard to case; unknown keys are ignored.
Result<DefenderStatus> parseDefenderStatus(std::string_view output);

/// Defender is in charge when its service runs and it is not running beside another antivirus
/// (mode empty or "Normal" in any case).
bool defenderInCharge(const DefenderStatus& status);
/// A failed query means not in charge.
bool defenderInCharge(const Result<DefenderStatus>& status);

}  // namespace nimbrel
