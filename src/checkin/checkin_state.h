#pragma once
// What one run of the background agent remembers from check-in to check-in. It lives in
// memory only (a restart starts from zero) and belongs to the run loop, which hands it to each
// heartbeat; only the run loop's thread touches it, so it needs no lock.
#include <cstdint>
#include <functional>
#include <optional>

#include "checkin/request_flags.h"

namespace nimbrel {

struct CheckinState {
  /// Heartbeats in a row refused as "not enrolled or revoked"; a successful one sets it to 0.
  int refusals = 0;
  /// Heartbeats in a row that failed for any reason (the Event Log hears of a streak).
  int failures = 0;
  /// Unix seconds of the last update attempt; 0, so the first due check runs at once.
  int64_t lastUpdateAttempt = 0;
  /// Set by commands, read and cleared by the heartbeat that ran them.
  RequestFlags requests;
  /// Set by the first heartbeat that delivered a protection policy: the run loop then starts
  /// the protection worker once it is needed (it owns the worker's task, so the run's stop
  /// ends it), and clears it.
  bool startProtectWorker = false;
  /// Called when a new build (after an update or a restart) is running, before this process
  /// waits for it: the run loop stops its background work there.
  std::function<void()> onHandOver;
  /// The exit status of the new build this process handed over to, once it has ended.
  std::optional<int> handedOverExit;
};

}  // namespace nimbrel
