#pragma once
// What the protection parts share inside the agent process: the current policy, the
// worker's state and the scan-request queue. The policy and the state are read and
// written only under protectionLock(), never across a network call or a scan.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/config.h"

namespace nimbrel {

/// The console's protection policy (the heartbeat answer's `protect` object).
struct ProtectPolicy {
  int64_t on = 0;  ///< 1 switches Advanced Protection on
  std::string hashes;
  std::string daily;
  bool startScan = false;
  std::vector<int64_t> days;
  int64_t fullDay = 0;
};

/// The worker's persistent state (the parts other subsystems read).
struct ProtectState {
  int64_t lastScanAt = 0;
  int64_t threats = 0;
};

std::mutex& protectionLock();
/// The current policy and state; the caller holds protectionLock().
ProtectPolicy& currentPolicy();
ProtectState& currentProtectState();

/// Hands over the policy of a successful heartbeat.
void setProtectPolicy(const Config& config, const ProtectPolicy& policy);
/// Decodes a heartbeat answer's `protect` object (null or absent: everything off).
ProtectPolicy protectPolicyFromJson(const Json* object);

/// Puts a scan kind ("quick" or "full") into the queue without waiting; false when it was full.
bool requestScan(const std::string& kind);
/// Takes the oldest request; empty when there is none.
std::string takeScanRequest();

}  // namespace nimbrel
