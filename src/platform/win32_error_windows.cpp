/*
 * Builds an Error from a Win32 code: the system's message gives the text, the code alone gives the
 * kind. The overload with a path joins its operation and path and delegates to the shorter one.
 */
#include "platform/win32_error_windows.h"

#include <windows.h>

#include "platform/wide_windows.h"

namespace nimbrel::platform {

std::string win32ErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // ALLOCATE_BUFFER makes the function store a pointer through this argument, hence the cast and
  // the LocalFree below. IGNORE_INSERTS keeps placeholders such as %1 as text, since no arguments
  // are supplied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? narrow(buffer, n) : "windows error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  // "Access is denied.\r\n" ends up as "access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

ErrorKind win32ErrorKind(unsigned long code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ErrorKind::NotFound : ErrorKind::Failed;
}

Error win32Error(const std::string& what, unsigned long code) {
  return Error(what + ": " + win32ErrorText(code), win32ErrorKind(code));
}

Error win32Error(const std::string& op, const std::string& path, unsigned long code) {
  return win32Error(op + " " + path, code);
}

}  // namespace nimbrel::platform
