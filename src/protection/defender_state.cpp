/*
 * Changes a DefenderState in memory only: new detections become findings, and a finished scan
 * overwrites the record of the last one. Saving is left to the caller.
 */
#include "protection/defender_state.h"

#include <algorithm>

namespace nimbrel {

std::vector<DefenderFinding> takeOverDetections(DefenderState& state, const std::vector<DefenderDetection>& history) {
  // Compared with the value on entry, so detections sharing one time are all taken.
  const int64_t seen = state.defenderSeen;
  std::vector<DefenderFinding> taken;
  for (const auto& d : history) {
    // With seen at 100, entries at 100, 105 and 105 give two findings, and defenderSeen ends at
    // 105.
    if (d.when <= seen) continue;
    DefenderFinding f{d.when, d.name, detectionPath(d.res), d.ok ? "removed" : "failed"};
    // Copied here first, because the next line moves f away.
    state.added.push_back(f);
    taken.push_back(std::move(f));
    ++state.threats;
    state.defenderSeen = std::max(state.defenderSeen, d.when);
  }
  return taken;
}

void recordScan(DefenderState& state, const std::string& kind, const std::string& reason, const std::string& note,
                int64_t nowUnixSeconds) {
  state.lastScanAt = nowUnixSeconds;
  state.lastScanKind = kind + " (" + reason + ")";
  // A zero lastFull means none is recorded: a quick scan at 500 sets it to 500, and another at 900
  // leaves it there.
  if (kind == "full" || state.lastFull == 0) state.lastFull = nowUnixSeconds;
  state.lastScanNote = note;
}

}  // namespace nimbrel
