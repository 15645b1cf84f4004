#pragma once
// Whether this process may change a file, asked the way a writer would: by opening it.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// Opens the existing file at `path` for appending and closes it again at once. Nothing is
/// created, written or waited for (a FIFO without a reader is an error, not a wait).
Status openForAppend(const std::string& path);

}  // namespace nimbrel::platform
