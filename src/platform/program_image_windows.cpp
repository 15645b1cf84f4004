#include <windows.h>
#include <psapi.h>

#include <utility>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/program_image.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

struct FileIdentity {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

Result<FileIdentity> identityOf(HANDLE file, const std::string& what) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return win32Error("examine", what, GetLastError());
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The file the running image was mapped from. The memory manager names it in the kernel's
// form (\Device\HarddiskVolume3\...), asked through the image's own file object, so the name
// is the one the file has now, after any rename; that name is opened again to learn which
// file it is.
Result<FileIdentity> runningImage() {
  std::wstring name(32768, L'\0');
  const DWORD n = GetMappedFileNameW(GetCurrentProcess(), GetModuleHandleW(nullptr), name.data(),
                                     static_cast<DWORD>(name.size()));
  if (n == 0) return win32Error("the running program's file name", GetLastError());
  name.resize(n);
  // \??\ (Wine's answer) is the object directory that \\?\ itself opens in.
  const std::wstring dosDevices = L"\\??\\";
  const std::wstring path = name.compare(0, dosDevices.size(), dosDevices) == 0
                                ? L"\\\\?\\" + name.substr(dosDevices.size())
                                : L"\\\\?\\GLOBALROOT" + name;
  const WinHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
  if (!h.valid()) return win32Error("open", "the running program's file " + narrow(name), GetLastError());
  return identityOf(h.get(), narrow(name));
}

}  // namespace

Result<ProgramImage> ProgramImage::open() {
  auto path = ownProgramPath();
  if (!path.ok()) return path.status.error();
  return openPath(path.value);
}

Result<ProgramImage> ProgramImage::openPath(const std::string& path) {
  // Readers may share it; writers and deleters (a rename needs delete access) may not, for as
  // long as this handle is open. The image mapping alone keeps out writers, not a rename.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32Error("open", path, GetLastError());
  ProgramImage image(reinterpret_cast<intptr_t>(h), path);
  auto opened = identityOf(h, path);
  if (!opened.ok()) return opened.status.error();
  auto running = runningImage();
  if (!running.ok()) return running.status.error();
  // The opened file can no longer be renamed or replaced; if it is the running image's file,
  // what is read through the handle is what runs.
  if (!(opened.value == running.value))
    return Error(path + " is not the program that runs; it was replaced. Start the program again", ErrorKind::Refused);
  return image;
}

void ProgramImage::close() {
  WinHandle(reinterpret_cast<HANDLE>(handle_)).reset();
  handle_ = -1;
}

Result<std::string> ProgramImage::read(uint64_t limit) const {
  if (handle_ == -1) return Error("the program's file is not open");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::string out;
  char buf[65536];
  for (uint64_t at = 0;;) {
    OVERLAPPED where{};  // a position of its own: the read does not depend on the file pointer
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, &where)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return out;
      return win32Error("read", path_, code);
    }
    if (n == 0) return out;
    if (out.size() + n > limit) return Error(path_ + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, n);
    at += n;
  }
}

}  // namespace nimbrel::platform
