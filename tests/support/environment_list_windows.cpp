/*
 * Walks the process's environment block, a run of zero-terminated wide strings closed by an empty
 * one, and returns the variables as narrow text.
 */
#include <windows.h>

#include <cwchar>

#include "platform/wide_windows.h"
#include "support/environment_list.h"

namespace nimbrel::testing {

std::map<std::string, std::string> environmentVariables() {
  std::map<std::string, std::string> all;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return all;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\work" are the command prompt's folder per drive, not variables.
    const wchar_t* equals = *entry == L'=' ? nullptr : std::wcschr(entry, L'=');
    if (!equals || equals[1] == L'\0') continue;
    std::string name = platform::narrow(entry, static_cast<size_t>(equals - entry));
    // Only a to z are folded, so Path becomes PATH while letters outside ASCII keep their case.
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    all.emplace(std::move(name), platform::narrow(equals + 1, std::wcslen(equals + 1)));
  }
  FreeEnvironmentStringsW(block);
  return all;
}

}  // namespace nimbrel::testing
