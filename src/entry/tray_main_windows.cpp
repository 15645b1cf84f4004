// nimbrel-tray.exe: the status icon program that the logon task starts in each user's
// session. Built for the Windows GUI subsystem: a console program would open a console
// window (a Terminal on Windows 11) at every sign-in, and closing it would kill the icon.
#include <windows.h>

#include "presence/tray.h"

// The task starts it as `nimbrel-tray.exe tray`; there is no console to print anything on,
// so the command line is not read: the program does one thing.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL, as in the agent: never from the program's own folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  nimbrel::runTray();
  return 0;
}
