// The loopback admin interface ("/admin/..."): issue codes, inspect devices,
// queue commands, set block lists and heartbeat answers, script faults.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

void install_admin_routes(httplib::Server& server, Console& console);

}  // namespace lab
