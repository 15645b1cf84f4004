#pragma once
// The status file's record: written by the agent after each check-in, read by the status
// icon, which runs as the signed-in user. Both sides use this one definition.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "foundation/json.h"

namespace nimbrel {

/// The status file's record. A reader takes missing members as zero, empty or false;
/// `last` 0 means that no status is available.
struct TrayStatus {
  std::string company;
  std::string version;
  int64_t last = 0;  ///< Unix seconds of the check-in that wrote the file
  bool isolated = false;
  int64_t blocked = 0;   ///< domains in the block list (not shown to the user)
  bool protect = false;  ///< Advanced Protection switched on by the console
  int64_t lastScan = 0;  ///< Unix seconds of the last scan; 0 before the first
  std::string scanAt;    ///< daily scan time of day as the server gave it; empty when none
  int64_t threats = 0;
  bool removed = false;
};

/// Members in byte order of their keys.
Json trayStatusToJson(const TrayStatus& s);
/// Keys matched without regard to case, unknown keys ignored; an error for text that is not
/// a JSON object or has a member of the wrong type.
Result<TrayStatus> trayStatusFromJson(std::string_view text);

}  // namespace nimbrel
