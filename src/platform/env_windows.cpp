/*
 * Goes through the wide Win32 calls, converting names and values between UTF-8 and UTF-16.
 */
#include "platform/env.h"

#include <windows.h>

#include "platform/wide_windows.h"

namespace nimbrel::platform {

std::string getEnv(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // The size query counted the terminating null, this count does not: "abc" gives 4, then 3.
  value.resize(n);
  return narrow(value);
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value.empty() ? nullptr : widen(value).c_str());
}

}  // namespace nimbrel::platform
