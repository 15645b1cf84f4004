#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/program_data.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {

Result<std::string> programDataFolder() {
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY is not given: the folder must exist, as it does on every Windows.
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  if (FAILED(hr)) {
    CoTaskMemFree(path);  // null is allowed
    return win32Error("could not find the program-data folder", static_cast<DWORD>(hr));
  }
  std::string folder = narrow(path, wcslen(path));
  CoTaskMemFree(path);
  return folder;
}

}  // namespace nimbrel::platform
