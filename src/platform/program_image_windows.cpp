#include <windows.h>
#include <psapi.h>

#include <cwctype>
#include <utility>

#include "platform/files.h"
#include "platform/program_image.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

Error winError(const std::string& op, const std::string& path, DWORD code) {
  return Error(op + " " + path + ": " + win32ErrorText(code));
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// The running image's file under the name it has now, in the kernel's form
// (\Device\HarddiskVolume3\...): the memory manager asks the file system through the
// image's own file object, so a rename since the start shows here.
Result<std::wstring> runningImageName() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetMappedFileNameW(GetCurrentProcess(), GetModuleHandleW(nullptr), buffer.data(),
                                     static_cast<DWORD>(buffer.size()));
  if (n == 0) return Error("the running program's file name: " + win32ErrorText(GetLastError()));
  buffer.resize(n);
  return buffer;
}

Result<std::wstring> openedFileName(HANDLE file, const std::string& path) {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  if (n == 0 || n >= buffer.size()) return winError("the name of", path, GetLastError());
  buffer.resize(n);
  return buffer;
}

}  // namespace

Result<ProgramImage> ProgramImage::open() {
  auto path = ownProgramPath();
  if (!path.ok()) return path.status.error();
  return openPath(path.value);
}

Result<ProgramImage> ProgramImage::openPath(const std::string& path) {
  // Readers may share it; writers and deleters (a rename needs delete access) may not, for as
  // long as this handle is open. The loader's own mapping allows both only to renames.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  ProgramImage image(reinterpret_cast<intptr_t>(h), path);
  auto opened = openedFileName(h, path);
  if (!opened.ok()) return opened.status.error();
  auto running = runningImageName();
  if (!running.ok()) return running.status.error();
  // The name cannot move away from the opened file now; if the running image has that name
  // too, both are one file.
  if (!sameIgnoringCase(opened.value, running.value))
    return Error(path + " is not the program that runs; it was replaced. Start the program again", ErrorKind::Refused);
  return image;
}

ProgramImage::ProgramImage(ProgramImage&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

ProgramImage& ProgramImage::operator=(ProgramImage&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ProgramImage::~ProgramImage() { close(); }

void ProgramImage::close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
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
      return winError("read", path_, code);
    }
    if (n == 0) return out;
    if (out.size() + n > limit) return Error(path_ + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, n);
    at += n;
  }
}

}  // namespace nimbrel::platform
