#include "foundation/shared_file.h"

#include <mutex>

#include "platform/files.h"
#include "foundation/runner.h"

namespace nimbrel {
namespace {
std::mutex sharedWriteMutex;  // a leaf (lock order: protection/protection_state.h)
}

Status writeShared(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(sharedWriteMutex);
  bool existed = platform::fileExists(path);
  if (auto err = platform::writeFile(path, data, 0644); !err.ok()) return err;
  if (!existed) {
    // Not through `sh`, so it also runs in dry-run mode; its result does not matter.
    runTool(tools::kIcacls, {path, "/grant", "*S-1-5-32-545:R"}, kToolTimeLimit);
  }
  return ok();
}

}  // namespace nimbrel
