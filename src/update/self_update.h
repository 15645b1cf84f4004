#pragma once
// Replacing the running program with a newer signed build, and what follows an update.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/stop_token.h"
#include "update/restart_into.h"

namespace nimbrel {

struct UpdateResult {
  /// Set only when no update was needed ("already on the newest build (77)").
  std::string text;
  /// Why the update was not applied; the program under its path is the one that ran before.
  Status status;
  /// The new build took over and has since ended with this exit status: the caller ends the
  /// process with 0 when it is 0 and 1 otherwise, once its own threads are joined.
  std::optional<int> handedOver;
};

/// Fetches the signed offer, downloads and checks the file, test-runs it, swaps it in and
/// hands over to it. Every way out but a hand-over leaves the old program under its path. A
/// `stop` ends the exchange, the download and the test run at once (a refusal).
UpdateResult selfUpdate(const Config& config, const HandOver& onStarted = {}, const platform::StopRequested& stop = {});

/// Tests only: the program path the update replaces ("" restores the real one).
void setProgramPathForTesting(const std::string& path);
/// Tests only: a shorter limit for the test run of a new build (zero restores 30 seconds).
void setTestRunLimitForTesting(std::chrono::milliseconds limit);

}  // namespace nimbrel
