#pragma once
// The server's answer to a check-in.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "checkin/remote_commands.h"
#include "foundation/json.h"
#include "protection/protect_policy.h"

namespace nimbrel {

struct HeartbeatAnswer {
  std::vector<Command> commands;
  int64_t blocklistVersion = 0;
  int64_t agentBuild = 0;
  ProtectPolicy protect;
  std::string tenant;
};

/// Keys matched without regard to case; unknown keys ignored; a member of the wrong type
/// makes the whole answer an error (the caller treats it as a failed check-in).
Result<HeartbeatAnswer> heartbeatAnswerFromJson(const Json& json);

}  // namespace nimbrel
