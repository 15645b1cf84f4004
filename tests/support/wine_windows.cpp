/*
 * Detects Wine by an export that its ntdll has and Windows' lacks.
 */
#include <windows.h>

#include "support/wine.h"

namespace nimbrel::testing {
bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
}  // namespace nimbrel::testing
