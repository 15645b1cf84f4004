// Advanced Protection on the lab console: the signed fingerprint list the agent fetches, and
// the protection reports it sends, kept for tests to read through the admin API.
#pragma once

#include <httplib.h>

#include "console_state.h"

namespace lab {

/// Agent side: GET /api/v1/agent/malware-hashes, POST /api/v1/agent/protection.
/// Admin side: POST /admin/malware-hashes {"hashes": [...], "bad_sig": bool, "digest": text}
/// (a given digest is sent instead of the right one), GET /admin/devices/ID/protection (every
/// report the device sent, oldest first). Reports live in memory only.
void install_protection_routes(httplib::Server& server, Console& console);

}  // namespace lab
