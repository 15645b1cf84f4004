#pragma once
// Files that the SYSTEM agent writes for the signed-in user's status icon.
#include <string>

#include "base/status.h"

namespace nimbrel {

/// Writes the bytes in place (the Users read grant belongs to the file, so it is not
/// replaced); on first creation grants the Users group read access with icacls. Writes of
/// this process are serialised, so two writers never leave a mixed file.
Status writeShared(const std::string& path, const std::string& data);

}  // namespace nimbrel
