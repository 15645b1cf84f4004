#pragma once
// The protection worker: from the first heartbeat on, it wakes every minute and decides what
// Advanced Protection does next (scheduled and requested scans, the new-file check, Defender
// collections, reports); fingerprint downloads start when the policy asks for them.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "foundation/background_task.h"
#include "foundation/config.h"
#include "platform/stop_token.h"
#include "protection/protection_state.h"

namespace nimbrel {

/// What the worker starts; tests put recorders in their place.
struct ProtectWork {
  std::function<void(const Config&, const std::string& kind, const std::string& reason, const platform::StopToken&)>
      runScan;
  std::function<void(const Config&, const platform::StopToken&)> checkNewFiles;
  std::function<void(const platform::StopToken&)> collectDefender;
  std::function<void(const Config&, const platform::StopToken&)> reportProtection;
  std::function<void(const Config&, const platform::StopToken&)> fetchHashes;
};
/// The real operations.
ProtectWork protectWork();

/// NIMBREL_PROTECT_DELAY seconds when it is a whole number, none when it is set to anything
/// else, 120 seconds when it is unset or empty.
std::chrono::seconds protectStartDelay();

inline constexpr std::chrono::seconds kProtectTick{60};

class ProtectWorker {
 public:
  ProtectWorker(Config config, ProtectWork work, ProtectionState& shared = protection());
  /// Stops and joins every task it started.
  ~ProtectWorker();
  ProtectWorker(const ProtectWorker&) = delete;
  ProtectWorker& operator=(const ProtectWorker&) = delete;

  /// The start-up delay (protectStartDelay(), counted from the first policy delivery), then
  /// passes until `stop` is set; every task it started has ended when it returns.
  void run(const platform::StopToken& stop);
  /// One pass: what the policy says is due now.
  void pass();
  /// Waits for the next tick or a requested scan (which it starts), whichever comes first.
  /// True when stopped.
  bool waitForNext(const platform::StopToken& stop, std::chrono::nanoseconds tick = kProtectTick);
  /// Downloads the fingerprint list when the policy has asked for it since the last look.
  /// run() starts it on a task of its own at each request, one download at a time: a pass can
  /// hold Defender scans for many minutes, and a new list must not wait for them.
  void fetchAsked(const platform::StopToken& stop);
  /// Waits for every task started so far (tests).
  void joinTasks();

 private:
  std::chrono::nanoseconds startDelay() const;
  void spawn(const std::string& name, std::function<void(const platform::StopToken&)> work);
  void reap();

  struct Running {
    std::unique_ptr<BackgroundTask> task;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Config config_;
  ProtectWork work_;
  ProtectionState& shared_;
  platform::StopToken tasksStop_;                  // set when the worker ends; its tasks end with it
  const platform::StopToken* stop_ = &tasksStop_;  // the run's, for work inside a pass
  std::list<Running> tasks_;
  bool startScanStarted_ = false;
  std::optional<int64_t> lastFileCheck_;   // monotonic nanoseconds
  std::optional<int64_t> lastCollection_;  // monotonic nanoseconds
};

/// The worker of the run: runs until `stop` is set.
void protectWorker(const Config& config, const platform::StopToken& stop);

}  // namespace nimbrel
