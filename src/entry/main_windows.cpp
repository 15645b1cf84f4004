#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string>
#include <vector>

#include "main.h"
#include "platform/wide_windows.h"

// Arguments arrive as UTF-16 and become UTF-8 here, once.
int wmain(int argc, wchar_t** argv) {
  // Before anything can load a DLL: DLLs come from the system folder only, never from the
  // program's own folder (an administrator may run the program from Downloads) or the
  // current one. winhttp.dll is delay-loaded so that its first load already obeys this.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The console belongs to whoever started us: its code page is put back on the way out.
  const UINT callersCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  // Texts leave the program byte for byte, "\n" without an added "\r".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(nimbrel::platform::narrow(argv[i]));
  const int status = nimbrel::runProgram(args, NIMBREL_ROLE);
  std::fflush(stdout);
  std::fflush(stderr);
  if (callersCodePage != 0) SetConsoleOutputCP(callersCodePage);
  return status;
}
