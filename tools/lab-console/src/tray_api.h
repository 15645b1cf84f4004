// The status icon program: its signed offer ("/api/v1/agent/tray") and the admin control for
// it. The program itself is a published download (update_api).
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

void install_tray_routes(httplib::Server& server, Console& console);

}  // namespace lab
