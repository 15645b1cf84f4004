#pragma once
// Reading a file that another account writes and this process may only read (the status
// icon reads the agent's status.json and notify.json with the user's rights). The reader
// trusts nothing about the entry: a link is not followed, anything but a regular file (a
// FIFO that would block, a device, a folder) is refused without waiting, and a file larger
// than the limit is refused instead of read.
#include <cstdint>
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// The whole content of the regular file at `path`, at most `limit` bytes. A missing file
/// is ErrorKind::NotFound; a link, a non-regular file or a larger file is an error.
Result<std::string> readRegularFile(const std::string& path, uint64_t limit);

}  // namespace nimbrel::platform
