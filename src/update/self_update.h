#pragma once
// Replacing the running program with a newer signed build.
#include <string>
#include <vector>

#include "foundation/config.h"
#include "base/status.h"

namespace nimbrel {

struct UpdateResult {
  std::string text;
  Status status;
};

/// Fetches, checks and switches to a newer build; returns only when it did not switch.
UpdateResult selfUpdate(const Config& config);
/// Starts `program` with this process's arguments and ends this process with its exit status.
Status restartInto(const std::string& program);
/// Removes old program copies left from earlier updates.
void sweepOld();
/// Tells the user once when the build changed since the previous start.
void tellUpdated();

}  // namespace nimbrel
