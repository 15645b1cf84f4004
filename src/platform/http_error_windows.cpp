#include "platform/http_error_windows.h"

#include <windows.h>

#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

constexpr unsigned long kFirstWinHttpError = 12001;
constexpr unsigned long kLastWinHttpError = 12200;

std::string fromModule(HMODULE module, unsigned long code, WORD language) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n ? narrow(buffer, n) : std::string();
  if (buffer) LocalFree(buffer);
  return text;
}

// The texts of the codes a lab or an unreachable server gives most, for a winhttp.dll that
// carries no message table (Wine's has none).
const char* knownText(unsigned long code) {
  switch (code) {
    case 12002: return "the operation timed out";
    case 12005: return "the URL is invalid";
    case 12007: return "the server name or address could not be resolved";
    case 12017: return "the operation was canceled";
    case 12029: return "a connection with the server could not be established";
    case 12030: return "the connection with the server was terminated abnormally";
    case 12152: return "the server returned an invalid or unrecognized response";
    case 12175: return "a security error occurred";
    default: return nullptr;
  }
}

std::string tidy(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string winHttpErrorText(unsigned long code) {
  if (code < kFirstWinHttpError || code > kLastWinHttpError) return win32ErrorText(code);
  // Loaded by then: every caller has made a WinHTTP call. How it was loaded (import, delay
  // load, LoadLibraryExW from the system folder) does not matter here.
  if (HMODULE winhttp = GetModuleHandleW(L"winhttp.dll")) {
    for (WORD language : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)}) {
      std::string text = tidy(fromModule(winhttp, code, language));
      if (!text.empty()) return text;
    }
  }
  if (const char* text = knownText(code)) return text;
  return "winhttp error " + std::to_string(code);
}

}  // namespace nimbrel::platform
