#pragma once
// Reading and writing the agent's files that other accounts can reach (the data folder's
// shared files, replies, tamper notes, the log), always through the checked handle of
// platform/user_file.h: no link, junction, FIFO or hard link is followed, and reads are bounded.
#include <cstdint>
#include <string>

#include "base/status.h"

namespace nimbrel {

/// The whole file, at most `limit` bytes; a larger file, a link, a folder or a file with more
/// than one link is an error (the caller treats it as unreadable).
Result<std::string> readUserFile(const std::string& path, uint64_t limit);

enum class WriteMode { Overwrite, Append };
/// Writes in place, creating the file with `mode` when missing. A planted entry under the name
/// (link, FIFO, hard link, another account's file) is removed, never written through, with a
/// log line. `created` (optional) tells whether the file was made new.
Status writeUserFile(const std::string& path, const std::string& data, unsigned mode, WriteMode how,
                     bool* created = nullptr);

}  // namespace nimbrel
