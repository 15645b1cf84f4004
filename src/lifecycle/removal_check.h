#pragma once
// The console's confirmation of an uninstall password: what it signs and when it counts.
#include <cstdint>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/json.h"

namespace nimbrel {

/// How far the confirmation's time may lie from the local clock, before or after.
inline constexpr int64_t kRemovalAnswerWindowSeconds = 600;

/// The console's answer to POST /agent/remove-check.
struct RemoveCheckReply {
  bool ok = false;
  int64_t ts = 0;
  std::string sig;
};

/// Keys matched without regard to case; a member of the wrong type is an error.
Result<RemoveCheckReply> removeCheckReplyFromJson(const Json& json);

/// The text the console signs: "remove-ok|<device id>|<ts>".
std::string removalConfirmationText(const std::string& deviceId, int64_t ts);

/// True when the answer says yes, lies within the window of `now` and carries the server's
/// signature for this device.
bool removalConfirmed(const Config& config, const RemoveCheckReply& reply, int64_t now);

}  // namespace nimbrel
