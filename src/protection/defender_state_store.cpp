// Stand-in for the protection state's Defender members until the full protection state (with
// Pending, DefenderSeen, LastFull and saveProtect) is in place: kept in memory here, with the
// two members the status file shows mirrored into protection().
#include <mutex>

#include "protection/defender_state.h"
#include "protection/protection_state.h"

namespace nimbrel {
namespace {

struct Store {
  std::mutex lock;  // held only around the copy in and out; protection()'s lock is taken inside it
  DefenderState state;
  std::vector<DefenderFinding> pending;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

void changeDefenderState(const std::function<void(DefenderState&)>& change) {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  DefenderState view = s.state;
  view.added.clear();
  change(view);
  s.pending.insert(s.pending.end(), view.added.begin(), view.added.end());
  view.added.clear();
  s.state = view;
  ProtectState shown = protection().snapshot().state;
  shown.lastScanAt = view.lastScanAt;
  shown.threats = view.threats;
  protection().setState(shown);
}

std::vector<DefenderFinding> pendingDefenderFindings() {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.pending;
}

}  // namespace nimbrel
