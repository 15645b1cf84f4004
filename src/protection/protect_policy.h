#pragma once
// The console's protection policy, as the heartbeat answer's `protect` object carries it.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json.h"

namespace nimbrel {

/// All zero: off.
struct ProtectPolicy {
  int64_t on = 0;      ///< 1 switches Advanced Protection on
  std::string hashes;  ///< digest (or a leading part of it) of the console's fingerprint list
  std::string daily;   ///< "H:MM" or "HH:MM", local time of the scheduled scan
  bool startScan = false;
  std::vector<int64_t> days;  ///< 0 = Sunday .. 6 = Saturday; empty: every day
  int64_t fullDay = 0;        ///< weekday of the full scan; negative: always quick
};

/// Decodes a heartbeat answer's `protect` object (null or absent: everything off).
ProtectPolicy protectPolicyFromJson(const Json* object);

}  // namespace nimbrel
