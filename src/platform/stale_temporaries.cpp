#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/stale_temporaries.h"
#include "platform/temp_name.h"

namespace nimbrel::platform {

// A process killed between writing its temporary file and the rename leaves the file behind;
// the next successful replace clears those that are clearly abandoned.
void sweepStaleTemporaries(const std::string& path) {
  constexpr int64_t kAbandonedAfterSeconds = 600;
  const std::string folder = dirName(path);
  const std::string target = baseName(path);
  auto names = listDir(folder);
  if (!names.ok()) return;
  const int64_t now = clock().nowUnixSeconds();
  for (const auto& name : names.value) {
    if (!isTemporaryNameOf(name, target)) continue;
    const std::string full = joinPath(folder, name);
    auto info = fileInfo(full);
    if (info && !info->isDirectory && now - info->modifiedUnix > kAbandonedAfterSeconds)
      removeFile(full).ignore();  // left for the next sweep
  }
}

}  // namespace nimbrel::platform
