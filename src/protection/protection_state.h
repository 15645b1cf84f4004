#pragma once
// What the protection parts share inside the agent process: the current policy, the
// worker's state and the scan-request queue.
#include <cstdint>
#include <deque>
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

/// The protection data that the run loop, the status writer, the commands and (later) the
/// protection worker share. Every member locks inside and hands out copies, so no caller can
/// hold the lock across a network call or a scan.
///
/// Lock order of the agent process (a lock may be taken only while holding those above it):
///   1. isolate-test's firewall lock (held across netsh, may log)
///   2. the Windows signal plumbing's target lock (sets a stop token under it)
///   3. leaves, never held while another lock is taken: this protection lock, a stop token's
///      lock, the log lock, the shared-file write lock, the config-path lock
/// No lock is held across a network call, and no leaf across logLine() or requestStop().
class ProtectionState {
 public:
  struct Snapshot {
    ProtectPolicy policy;
    ProtectState state;
  };
  static constexpr size_t kScanQueueCapacity = 4;

  Snapshot snapshot() const;
  ProtectPolicy policy() const;
  void setPolicy(const ProtectPolicy& policy);
  /// Everything off, as after a removal by the console.
  void clearPolicy();
  void setState(const ProtectState& state);

  /// Puts a scan kind ("quick" or "full") into the queue without waiting; false when it was full.
  bool requestScan(const std::string& kind);
  /// Takes the oldest request; empty when there is none.
  std::string takeScanRequest();

 private:
  mutable std::mutex lock_;
  ProtectPolicy policy_;
  ProtectState state_;
  std::deque<std::string> scanQueue_;
};

/// The agent process's one protection state (one per process: the worker, the commands and
/// the status writer of the same run share it).
ProtectionState& protection();

/// Hands over the policy of a successful heartbeat.
void setProtectPolicy(const Config& config, const ProtectPolicy& policy);
/// Decodes a heartbeat answer's `protect` object (null or absent: everything off).
ProtectPolicy protectPolicyFromJson(const Json* object);

}  // namespace nimbrel
