#pragma once
// A file's fingerprint: the SHA-256 of its content, as the known-malware list names files.
#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/user_file.h"

namespace nimbrel {

/// The largest file that is fingerprinted (and examined, and copied into quarantine): 64 MiB.
inline constexpr uint64_t kMaxExaminedBytes = 67108864;

/// Lower-case hexadecimal SHA-256 of a file's content. The file is opened without following
/// links (nor a link in place of its folder) and must be a regular file of at most
/// kMaxExaminedBytes.
Result<std::string> fileSHA256(const std::string& path);
/// The same for a file already opened and checked.
Result<std::string> fileSHA256(const platform::UserFile& file);

}  // namespace nimbrel
