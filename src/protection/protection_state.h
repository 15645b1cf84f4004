#pragma once
// What the protection parts share inside the agent process: the current policy, the
// worker's state, the fingerprint set and its digest, the scan-request queue and the time of
// the last protection report.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/stop_token.h"
#include "protection/fingerprint_set.h"
#include "protection/protect_policy.h"

namespace nimbrel {

/// One finding, pending until a protection report delivered it.
struct Detection {
  int64_t ts = 0;
  std::string engine;  ///< "Microsoft Defender" or "Nimbrel"
  std::string threat;
  std::string path;
  std::string action;  ///< "quarantined", "failed", "removed" or "warned"
  std::string sha256;  ///< left out of the JSON when empty
};

/// The worker's persistent state (protect-state.json).
struct ProtectState {
  std::string lastDaily;  ///< local date "YYYY-MM-DD" of the last scheduled scan start
  int64_t lastFull = 0;
  int64_t lastScanAt = 0;
  std::string lastScanKind;
  std::string lastScanNote;
  int64_t defenderSeen = 0;
  std::map<std::string, std::string> checked;  ///< path -> check key "size|mtime"
  std::map<std::string, std::string> warned;
  std::vector<Detection> pending;
  int64_t filesToday = 0;
  std::string day;
  bool applied = false;
  int64_t threats = 0;
};

/// Everything the protection lock guards.
struct ProtectShared {
  ProtectPolicy policy;
  ProtectState state;
  FingerprintSet fingerprints;
  std::string digest;  ///< of the list the fingerprint set was built from; empty at start
};

/// The protection data that the run loop, the status writer, the commands and the protection
/// tasks share, behind the one protection lock. Nothing hands out a reference: readers get
/// copies, and changes run as a function under the lock.
///
/// Its lock is a leaf of the lock order (base/process_wide.h).
class ProtectionState {
 public:
  struct Snapshot {
    ProtectPolicy policy;
    ProtectState state;
    size_t fingerprints = 0;
    std::string digest;
  };
  static constexpr size_t kScanQueueCapacity = 4;

  /// Copies of everything but the fingerprint set (its size only). The state holds up to
  /// 25,000 file paths (a few megabytes): code that needs a few fields reads them with read().
  Snapshot snapshot() const;
  ProtectPolicy policy() const;
  void setPolicy(const ProtectPolicy& policy);
  /// Everything off, as after a removal by the console.
  void clearPolicy();
  void setState(const ProtectState& state);

  /// Runs `change(ProtectShared&)` under the protection lock and returns what it returns.
  /// `change` must not call out: no other lock, no log line, no notification, no network, no
  /// tool, no file. A change to be saved returns encodeProtectState's text, which is written
  /// after the lock is let go (protection/protect_files.h).
  template <class F>
  auto update(F&& change) {
    std::lock_guard<std::mutex> guard(lock_);
    return change(shared_);
  }
  /// The same, for reading.
  template <class F>
  auto read(F&& look) const {
    std::lock_guard<std::mutex> guard(lock_);
    return look(static_cast<const ProtectShared&>(shared_));
  }

  /// Puts a scan kind ("quick" or "full") into the queue without waiting; false when it was full.
  bool requestScan(const std::string& kind);
  /// Takes the oldest request; empty when there is none.
  std::string takeScanRequest();

  /// The first policy delivery of the process: true exactly once.
  /// Its time is kept for the worker's start-up delay.
  bool firstDelivery();
  /// Monotonic nanoseconds of the first policy delivery; kNever before it.
  int64_t firstDeliveredAt() const { return deliveredAt_.load(); }
  /// Rung by each scan request, for the worker's wait.
  platform::Doorbell& scanBell() { return scanBell_; }

  /// A fingerprint download that setProtectPolicy asked for and the worker has not started yet:
  /// starts the downloads when a worker runs, else waits for it.
  void askForFetch();
  bool takeFetchRequest() { return fetchWanted_.exchange(false); }
  /// What askForFetch calls to start the downloads, set by the worker for its life; empty when
  /// none runs. Returns once no earlier starter runs any more.
  void setFetchStarter(std::function<void()> start);

  /// Monotonic nanoseconds of the last successful protection report; kNever before the first.
  static constexpr int64_t kNever = INT64_MIN;
  int64_t lastReport() const { return lastReport_.load(); }
  void setLastReport(int64_t monotonicNanos) { lastReport_.store(monotonicNanos); }

 private:
  mutable std::mutex lock_;
  ProtectShared shared_;
  std::deque<std::string> scanQueue_;  // under lock_ as well
  std::atomic<int64_t> deliveredAt_{kNever};
  std::atomic<bool> fetchWanted_{false};
  platform::Doorbell scanBell_;
  std::mutex starterLock_;  // held while the starter runs (lock order: base/process_wide.h)
  std::function<void()> fetchStarter_;
  // Written by a report in one task and read by the worker in another.
  std::atomic<int64_t> lastReport_{kNever};
};

/// The agent process's one protection state (one per process: the worker, the commands and
/// the status writer of the same run share it).
ProtectionState& protection();

}  // namespace nimbrel
