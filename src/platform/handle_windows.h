#pragma once
// The one owner of a Windows handle in the platform files: closed exactly once, on every path,
// by the function that belongs to its kind.
#include <windows.h>

#include <utility>

namespace nimbrel::platform {

template <typename H, auto Close>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(H h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  /// CreateFileW and FindFirstFileW report failure as INVALID_HANDLE_VALUE, most other calls
  /// as null: both are "none".
  bool valid() const { return h_ != nullptr && reinterpret_cast<HANDLE>(h_) != INVALID_HANDLE_VALUE; }
  H get() const { return h_; }
  H release() { return std::exchange(h_, nullptr); }
  void reset(H h = nullptr) {
    if (valid()) Close(h_);
    h_ = h;
  }

 private:
  H h_ = nullptr;
};

using WinHandle = OwnedHandle<HANDLE, &CloseHandle>;
/// A search of FindFirstFileW.
using FindHandle = OwnedHandle<HANDLE, &FindClose>;
/// An open registry key.
using RegistryKey = OwnedHandle<HKEY, &RegCloseKey>;

/// This process's access token; not valid() when it could not be opened, and GetLastError() says why.
inline WinHandle processToken(DWORD access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), access, &token)) return WinHandle();
  return WinHandle(token);
}

}  // namespace nimbrel::platform
