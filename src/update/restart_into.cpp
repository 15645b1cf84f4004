/*
 * Runs another build as a child process and blocks until it ends, handing its exit status to the
 * caller.
 */
#include "update/restart_into.h"
#include "foundation/log.h"
#include "platform/child_process.h"
#include "update/self_update.h"

namespace nimbrel {

Result<int> restartInto(const std::string& program, const HandOver& onStarted) {
  auto child = platform::startChildProcess(program, platform::ownArguments());
  if (!child.ok()) return child.error();
  logLine("new build is running as process " + std::to_string(child.value.pid()));
  if (onStarted) onStarted();
  auto ended = child.value.wait();
  if (!ended.ok()) {
    logLine("lost sight of the new build: " + ended.status.message());
    // Not an error: selfUpdate answers an error by renaming the old build back, and this child did
    // start.
    return 1;
  }
  return ended.value;
}

}  // namespace nimbrel
