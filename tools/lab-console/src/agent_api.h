// The server side of the agent API ("/api/v1/..."), "/healthz",
// "/downloads/" and the scripted faults in front of the API.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

void install_agent_routes(httplib::Server& server, Console& console);
/// The second listener: records every request it gets (method, path, all headers) and
/// answers 200, so a test can see what a redirect away from the console carried along.
void install_witness_routes(httplib::Server& witness, Console& console);

}  // namespace lab
