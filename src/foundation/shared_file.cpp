#include "foundation/shared_file.h"

#include <mutex>

#include "platform/files.h"
#include "platform/process.h"

namespace nimbrel {
namespace {
std::mutex sharedWriteMutex;  // a leaf (lock order: protection/protection_state.h)
}

Status writeShared(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(sharedWriteMutex);
  bool existed = platform::fileExists(path);
  if (auto err = platform::writeFile(path, data, 0644); !err.ok()) return err;
  if (!existed) {
    // Started directly, not through the command runner, so it also runs in dry-run mode.
    platform::runProcess("icacls", {path, "/grant", "*S-1-5-32-545:R"});
  }
  return ok();
}

}  // namespace nimbrel
