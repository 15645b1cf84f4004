#pragma once
// A child that talks to the person at the console: it writes to our standard output and error
// output directly (its lines appear as it writes them), and reads nothing (its standard input
// is the null device). The child and all it starts end at the time limit.
#include <chrono>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

/// Runs `program` (a full path) with `args` and waits at most `limit`. Ok when it exited with
/// status 0; otherwise the start failure, "exit status N" or "killed after time-out"
/// (ErrorKind::TimedOut). Our own buffered output is flushed first, so the lines keep their order.
Status runInConsole(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit);

}  // namespace nimbrel::platform
