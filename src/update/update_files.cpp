/*
 * Answers where the program to update lies and how long its test run may take; values set by tests
 * are process-wide and go before the real ones.
 */
#include "update/update_files.h"

#include <atomic>
#include <mutex>

#include "platform/files.h"
#include "update/self_update.h"

namespace nimbrel {
namespace {

constexpr std::chrono::seconds kTestRunLimit{30};

std::mutex pathLock;  // a leaf
std::string programPathOverride;
std::atomic<long long> testRunLimitMs{0};

}  // namespace

Result<std::string> updateProgramPath() {
  {
    // Held while the override is copied into the result, and released before the platform is
    // asked.
    std::lock_guard<std::mutex> lock(pathLock);
    if (!programPathOverride.empty()) return programPathOverride;
  }
  return platform::ownProgramPath();
}

std::chrono::milliseconds testRunLimit() {
  // Loaded once, so a setter running in between cannot change the value after it was tested.
  const long long ms = testRunLimitMs.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kTestRunLimit);
}

void setProgramPathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathLock);
  programPathOverride = path;
}

void setTestRunLimitForTesting(std::chrono::milliseconds limit) { testRunLimitMs = limit.count(); }

}  // namespace nimbrel
