#pragma once
// Giving this computer its identity with the server.
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/output.h"

namespace nimbrel {

/// Enrols with a new key pair and saves the identity; replaces any stored one.
Status cmdEnroll(const Output& io, const std::string& server, const std::string& code, bool insecure);
/// First installation and every re-run: enrols only when there is no valid identity (or the
/// console cancelled it), then registers the background task.
Status cmdSetup(const Output& io, const std::string& server, const std::string& code, bool insecure);
/// False only when the server answers 401 "not enrolled or revoked".
bool enrollmentAlive(const Config& config);

}  // namespace nimbrel
