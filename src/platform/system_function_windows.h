#pragma once
// Functions of system DLLs that only some commands need are bound when first asked for: a
// resident `run` then never maps those DLLs (nor what they bring along), and only the system
// folder is searched, so no DLL of the same name in the program's or the current folder can
// stand in for them.
#include <windows.h>

namespace nimbrel::platform {

/// `name` from `library` in the system folder; nullptr when either is missing (GetLastError
/// tells which). The library stays loaded for the life of the process.
template <typename Fn>
Fn bindSystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace nimbrel::platform
