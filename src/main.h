#pragma once
// The program's entry: command word, options, and the exit status.
#include <string>
#include <vector>

namespace nimbrel {

/// Runs the command line (arguments after the program name) and returns the exit status.
int runProgram(const std::vector<std::string>& args);

}  // namespace nimbrel
