/*
 * Hands the arguments, minus the program name, to runProgram and exits with its result.
 */
#include <string>
#include <vector>

#include "main.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return nimbrel::runProgram(args, NIMBREL_ROLE);
}
