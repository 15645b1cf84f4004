/*
 * Tests write access by opening the file with the append right alone; OPEN_EXISTING makes a
 * missing file fail.
 */
#include <windows.h>

#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"
#include "platform/write_access.h"

namespace nimbrel::platform {

Status openForAppend(const std::string& path) {
  // Full sharing avoids refusing handles that others already hold.
  WinHandle h(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32Error("open", path, GetLastError());
  return ok();
}

}  // namespace nimbrel::platform
