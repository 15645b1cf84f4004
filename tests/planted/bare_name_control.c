#include <windows.h>
#include <winhttp.h>
/* The control of scripts/wine-planted-programs: a tool started by bare name, and winhttp.dll
   as a normal import, as the agent once did. */
int main(void) {
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  wchar_t cmd[] = L"cmd /c exit 0";
  if (CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  return WinHttpCheckPlatform() ? 0 : 1;
}
