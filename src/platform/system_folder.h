#pragma once
// Where Windows keeps its own programs. Tools are started by full path from here, never
// found through the search path: the program's own folder and the current folder come first
// there, and an administrator may run the program from Downloads.
#include <string>

namespace nimbrel::platform {

/// The system folder (C:\Windows\System32). On Windows it comes from GetSystemDirectoryW,
/// never from an environment variable, so an unprivileged user cannot move it under the
/// SYSTEM agent. On the development host it is $SystemRoot/System32, where tests put fakes.
std::string systemFolder();

/// The full path of a program below the system folder. `location` uses "/" between folders
/// and names the program without ".exe" (added on Windows when the name has no extension):
/// "netsh" or "WindowsPowerShell/v1.0/powershell".
std::string systemProgramPath(const std::string& location);

}  // namespace nimbrel::platform
