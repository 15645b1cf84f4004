// Defender work sees the protection state through DefenderState: a copy of the members it
// uses, taken and written back under the protection lock, with its findings appended to the
// pending ones; the state is encoded before the lock is let go and written after.
#include "protection/defender_state_store.h"

#include "protection/protect_files.h"
#include "protection/protection_state.h"

namespace nimbrel {
namespace {

constexpr const char* kDefenderEngine = "Microsoft Defender";

}  // namespace

void changeDefenderState(const std::function<void(DefenderState&)>& change) {
  updateAndSaveProtect([&change](ProtectShared& shared) {
    ProtectState& s = shared.state;
    DefenderState view;
    view.defenderSeen = s.defenderSeen;
    view.lastFull = s.lastFull;
    view.lastScanAt = s.lastScanAt;
    view.lastScanKind = s.lastScanKind;
    view.lastScanNote = s.lastScanNote;
    view.threats = s.threats;
    change(view);
    s.defenderSeen = view.defenderSeen;
    s.lastFull = view.lastFull;
    s.lastScanAt = view.lastScanAt;
    s.lastScanKind = view.lastScanKind;
    s.lastScanNote = view.lastScanNote;
    s.threats = view.threats;
    for (const DefenderFinding& f : view.added)
      s.pending.push_back({f.ts, kDefenderEngine, f.threat, f.path, f.action, ""});
  });
}

std::vector<DefenderFinding> pendingDefenderFindings() {
  return protection().read([](const ProtectShared& shared) {
    std::vector<DefenderFinding> found;
    for (const Detection& d : shared.state.pending)
      if (d.engine == kDefenderEngine) found.push_back({d.ts, d.threat, d.path, d.action});
    return found;
  });
}

}  // namespace nimbrel
