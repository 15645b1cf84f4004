#pragma once
// A line typed by the person at the console.
#include <string>

namespace nimbrel {

/// Reads standard input up to the next line end. `line` gets what was read, at most a few
/// KiB (the rest of a longer line is dropped). False when the input ended or failed before a
/// line end.
bool readAnswer(std::string& line);

}  // namespace nimbrel
