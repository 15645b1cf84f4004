// A child for the time-limit tests: `sleeper SECONDS [spawn [GRANDCHILD_SECONDS]]` prints
// "pid N"; with "spawn" it first starts a copy of itself that inherits the output (a
// grandchild holding the pipe) and sleeps GRANDCHILD_SECONDS (default SECONDS); then sleeps.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::printf("pid %lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  if (argc > 2 && std::wstring(argv[2]) == L"spawn") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"sleeper " + std::wstring(argc > 3 ? argv[3] : argv[1]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    SetHandleInformation(si.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 4;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  Sleep(static_cast<DWORD>(_wtoi(argv[1])) * 1000);
  return 0;
}
