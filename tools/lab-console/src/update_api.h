// The agent update: the signed offer ("/api/v1/agent/update"), the published program files
// ("/downloads/NAME") and the admin controls for both, with download faults.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

/// Registers the routes; call before install_agent_routes so "/downloads/" is served here.
void install_update_routes(httplib::Server& server, Console& console);

}  // namespace lab
