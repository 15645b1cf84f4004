#pragma once
// The part of the protection state that Defender work reads and changes, and the two pure
// steps that change it: taking over new detections, and recording a finished scan.
#include <cstdint>
#include <string>
#include <vector>

#include "protection/defender_detections.h"

namespace nimbrel {

/// A finding from Defender as it joins the pending findings (engine "Microsoft Defender",
/// no fingerprint).
struct DefenderFinding {
  int64_t ts = 0;
  std::string threat;
  std::string path;
  std::string action;  ///< "removed" or "failed"
  bool operator==(const DefenderFinding& o) const {
    return ts == o.ts && threat == o.threat && path == o.path && action == o.action;
  }
};

/// Copies of the protection state's members that Defender work uses, plus the findings it adds.
struct DefenderState {
  int64_t defenderSeen = 0;  ///< newest Defender detection time already taken over
  int64_t lastFull = 0;
  int64_t lastScanAt = 0;
  std::string lastScanKind;
  std::string lastScanNote;
  int64_t threats = 0;
  std::vector<DefenderFinding> added;  ///< to be appended to the pending findings
};

/// Adds every detection newer than `defenderSeen` (as it was on entry) to `added`, counts it
/// in `threats`, and raises `defenderSeen` to the newest time seen. Returns the findings added.
std::vector<DefenderFinding> takeOverDetections(DefenderState& state, const std::vector<DefenderDetection>& history);

/// Records a finished scan: when, kind + " (" + reason + ")", the note, and `lastFull` for a
/// full scan or the first scan of any kind.
void recordScan(DefenderState& state, const std::string& kind, const std::string& reason, const std::string& note,
                int64_t nowUnixSeconds);

}  // namespace nimbrel
