#include <windows.h>

#include "platform/system_folder.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {

std::string systemFolder() {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
  // The system folder is always short; a failure here means a broken system, and the fixed
  // default is still a folder only administrators can write.
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\System32";
  return narrow(buffer, n);
}

std::string systemProgramPath(const std::string& location) {
  std::string path = systemFolder() + "\\";
  for (char c : location) path += c == '/' ? '\\' : c;
  const size_t name = path.find_last_of('\\') + 1;
  if (path.find('.', name) == std::string::npos) path += ".exe";
  return path;
}

}  // namespace nimbrel::platform
