#pragma once
// The names of the update's files and where they are.
#include <chrono>
#include <string>

#include "base/names.h"
#include "base/status.h"

namespace nimbrel {

/// The running program's full path, or the one a test set.
Result<std::string> updateProgramPath();

/// The limit of a new build's test run (30 seconds unless a test shortened it).
std::chrono::milliseconds testRunLimit();

}  // namespace nimbrel
