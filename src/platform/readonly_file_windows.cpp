#include <windows.h>

#include "platform/handle_windows.h"
#include "platform/readonly_file.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
Result<std::string> readRegularFile(const std::string& path, uint64_t limit) {
  // The entry itself is opened (a link or junction is not followed) and shared for every
  // access, so the writer is never held up by the reader.
  WinHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return win32Error("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return win32Error("open", path, GetLastError());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(h.get()) != FILE_TYPE_DISK)
    return Error("open " + path + ": is not a regular file");
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  std::string out;
  char buf[16384];
  while (out.size() <= limit) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return win32Error("read", path, GetLastError());
    if (n == 0) return out;
    out.append(buf, n);
  }
  return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
}

}  // namespace nimbrel::platform
