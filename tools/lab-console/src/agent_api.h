// The server side of the agent API ("/api/v1/..."), "/healthz",
// "/downloads/" and the scripted faults in front of the API.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

void install_agent_routes(httplib::Server& server, Console& console);

}  // namespace lab
