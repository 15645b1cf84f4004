#pragma once
// The agent's state record, kept as indented JSON in agent.json.
#include <cstdint>
#include <string>

#include "base/status.h"
#include "foundation/json.h"

namespace nimbrel {

/// One record, always written whole: enrolment writes it first, then `run`, `release` and
/// `selftest` each save all of it (the last save wins).
struct Config {
  // The identity: set by enrolment only, read by every exchange with the server.
  std::string server;
  std::string deviceId;
  std::string deviceToken;
  std::string tenant;
  std::string serverPublicKey;
  std::string privateKey;
  std::string user;
  // What this computer enforces now: changed by check-ins (block list, isolation, removal in
  // the console), `release` (isolation) and `selftest` (block list).
  int64_t blocklistVersion = 0;
  int64_t blockedDomains = 0;
  bool hostsEnforced = false;
  bool isolated = false;
  bool removed = false;
};

/// Every key, in the file's order.
Json configToJson(const Config& c);
/// Keys matched without regard to case; unknown keys ignored. On a decoding error the
/// record holds what could be read.
Result<Config> configFromJson(std::string_view text);

/// Reads the state file at configPath(). Any error means "not enrolled" to the caller.
Result<Config> loadConfig();
/// Writes through a temporary file and a rename, so the previous file stays whole on failure.
Status saveConfig(const Config& c);

}  // namespace nimbrel
