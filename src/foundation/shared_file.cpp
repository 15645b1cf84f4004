#include "foundation/shared_file.h"

#include <mutex>

#include "foundation/user_files.h"
#include "platform/process.h"

namespace nimbrel {
namespace {
std::mutex sharedWriteMutex;
}

Status writeShared(const std::string& path, const std::string& data) {
  std::lock_guard<std::mutex> lock(sharedWriteMutex);
  bool created = false;
  if (auto st = writeUserFile(path, data, 0644, WriteMode::Overwrite, &created); !st.ok()) return st;
  if (created) {
    // Started directly, not through the command runner, so it also runs in dry-run mode.
    platform::runProcess("icacls", {path, "/grant", "*S-1-5-32-545:R"});
  }
  return ok();
}

}  // namespace nimbrel
