#pragma once
// The one way a command's result goes back to the console: the answers of the commands in a
// check-in and the user's answers to a restart prompt alike.
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// Posts {id, ok, result} to "/agent/command-result". The console does not send a command
/// again, so a result that does not arrive is lost: that is logged with the command's id and
/// type. Nothing is sent once `stop` says so (ErrorKind::Stopped).
Status reportCommandResult(const Config& config, const std::string& id, const std::string& type, bool ok,
                           const std::string& result, const platform::StopRequested& stop = {});

}  // namespace nimbrel
