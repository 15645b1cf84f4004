// The server side of the uninstall password: codes issued per device, the check the agent
// makes before it removes itself, and the admin settings that shape its signed answer.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

void install_removal_routes(httplib::Server& server, Console& console);

}  // namespace lab
