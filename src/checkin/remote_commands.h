#pragma once
// Running one signed command from the console.
#include <cstdint>
#include <string>
#include <utility>

#include "checkin/request_flags.h"
#include "foundation/config.h"
#include "platform/process.h"

namespace nimbrel {

struct Command {
  std::string id;
  std::string type;
  std::string payload;
  int64_t ts = 0;
  std::string sig;
};

struct [[nodiscard]] CommandOutcome {
  CommandOutcome(bool success = false, std::string text = {})
      : ok(success), result(std::move(text)) {}  // NOLINT: {ok, text} reads best
  bool ok;
  std::string result;
  /// What the command leaves for the heartbeat to do once every command has run and reported.
  RequestFlags requests;
};

/// Commands older or newer than this many seconds are refused.
inline constexpr int64_t kCommandFreshnessSeconds = 600;

/// The text the server signs for a command to this device.
std::string commandSignedText(const Command& command, const std::string& deviceId);

/// Checks the signature, then the freshness window, then does the work. Never fails in any
/// other way: every problem is a result with ok false. Long work (the self-test child) ends
/// early when `stopRequested` says so, with ok false.
CommandOutcome runCommand(Config& config, const Command& command, const platform::StopRequested& stopRequested = {});

}  // namespace nimbrel
