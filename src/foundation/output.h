#pragma once
// Where a command writes what the person at the console reads.
#include <ostream>

namespace nimbrel {

/// `out` takes a command's report, `err` its problems. main.cpp makes the one of the process
/// (standard output and error output); tests pass string streams. On the process's streams a
/// flush of `out` also flushes what C's stdio holds, so text keeps its order with the log, with
/// `err` and with children that write to the console themselves.
struct Output {
  std::ostream& out;
  std::ostream& err;
};

}  // namespace nimbrel
