// shell32 and ole32 are bound by name from the system folder when asked, as for elevation and
// the status icon: only removal asks, and a resident `run` then never maps them (nor what
// shell32 brings along).
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/program_data.h"
#include "platform/system_function_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
Result<std::string> programDataFolder() {
  auto knownFolderPath = bindSystemFunction<decltype(&::SHGetKnownFolderPath)>(L"shell32.dll", "SHGetKnownFolderPath");
  auto taskMemFree = bindSystemFunction<decltype(&::CoTaskMemFree)>(L"ole32.dll", "CoTaskMemFree");
  if (!knownFolderPath || !taskMemFree) return win32Error("could not find the program-data folder", GetLastError());
  PWSTR path = nullptr;
  // KF_FLAG_DONT_VERIFY is not given: the folder must exist, as it does on every Windows.
  const HRESULT hr = knownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  if (FAILED(hr)) {
    taskMemFree(path);  // null is allowed
    return win32Error("could not find the program-data folder", static_cast<DWORD>(hr));
  }
  std::string folder = narrow(path, wcslen(path));
  taskMemFree(path);
  return folder;
}

}  // namespace nimbrel::platform
