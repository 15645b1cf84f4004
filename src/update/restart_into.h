#pragma once
// Handing the computer's duties over to another build of the program.
#include <functional>
#include <string>

#include "base/status.h"

namespace nimbrel {

/// Called once the new process runs, before this one waits for it: the run loop stops its own
/// background work there, so that one build, not two, keeps the computer's duties.
using HandOver = std::function<void()>;

/// Starts `program` with this process's arguments (its environment and folder, standard
/// streams on the null device), logs its process id, calls `onStarted`, waits for it and
/// returns its exit status. An error only when it could not be started.
Result<int> restartInto(const std::string& program, const HandOver& onStarted = {});

}  // namespace nimbrel
