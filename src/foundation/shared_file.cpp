#include "foundation/shared_file.h"

#include <mutex>

#include "foundation/runner.h"
#include "foundation/user_files.h"

namespace nimbrel {
namespace {
std::mutex sharedWriteMutex;  // above the log lock (lock order: base/process_wide.h)
}

Status writeShared(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(sharedWriteMutex);
  bool created = false;
  if (auto st = writeUserFile(path, data, 0644, WriteMode::Overwrite, &created); !st.ok()) return st;
  if (created) {
    // Not through `sh`, so it also runs in dry-run mode; its result does not matter.
    runTool(tools::kIcacls, {path, "/grant", "*S-1-5-32-545:R"}, kToolTimeLimit).ignore();
  }
  return ok();
}

}  // namespace nimbrel
