#pragma once
// Defender work's view of the shared protection state: read and changed under the protection
// lock, saved after it.
#include <functional>
#include <vector>

#include "protection/defender_state.h"

namespace nimbrel {

/// Runs `change` on the protection state under the protection lock, then saves the state.
/// `change` must not take another lock, log or notify.
void changeDefenderState(const std::function<void(DefenderState&)>& change);
/// The pending findings of engine "Microsoft Defender", oldest first (under the lock).
std::vector<DefenderFinding> pendingDefenderFindings();

}  // namespace nimbrel
