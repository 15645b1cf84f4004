/*
 * Converts between UTF-8 and UTF-16 through the Windows API. Each conversion calls it twice, first
 * without a buffer to learn the size, then to fill a string of that size, so both calls need the
 * same input and flags. Lengths are passed explicitly, so no terminator is counted or written.
 */
#include "platform/wide_windows.h"

#include <windows.h>

namespace nimbrel::platform {

std::wstring widen(const std::string& utf8) {
  // The API treats a length of zero as an error, so empty text never reaches it.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* utf16, size_t length) {
  if (length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

bool narrowStrict(const wchar_t* utf16, size_t length, std::string& out) {
  out.clear();
  if (length == 0) return true;
  // The flag makes this call return 0 on an unpaired surrogate, which leaves out empty.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, static_cast<int>(length), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return false;
  out.assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return true;
}

std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

}  // namespace nimbrel::platform
