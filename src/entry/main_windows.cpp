#include <windows.h>

#include <string>
#include <vector>

#include "main.h"
#include "platform/wide_windows.h"

// Arguments arrive as UTF-16 and become UTF-8 here, once.
int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(nimbrel::platform::narrow(argv[i]));
  return nimbrel::runProgram(args);
}
