#include <windows.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

Error winError(const std::string& op, const std::string& path, DWORD code) {
  return Error(op + " " + path + ": " + win32ErrorText(code));
}

struct Handle {
  HANDLE h;
  explicit Handle(HANDLE x) : h(x) {}
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
};

bool isSep(char c) { return c == '\\' || c == '/'; }

Status writeAll(HANDLE h, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + off, chunk, &written, nullptr)) return winError("write", path, GetLastError());
    off += written;
  }
  return ok();
}

Status openAndWrite(const std::string& path, const std::string& data, DWORD disposition, bool append) {
  Handle f(CreateFileW(widen(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return winError("open", path, GetLastError());
  return writeAll(f.h, data, path);
}

}  // namespace

char pathSeparator() { return '\\'; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (isSep(a.back())) return a + b;
  return a + "\\" + b;
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return ".";
  if (pos == 0) return path.substr(0, 1);
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::optional<FileInfo> fileInfo(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileInfo info;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  uint64_t t = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  info.modifiedUnix = static_cast<int64_t>(t / 10000000ULL) - 11644473600LL;
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return info;
}

bool fileExists(const std::string& path) { return fileInfo(path).has_value(); }

Result<std::string> readFile(const std::string& path, bool* missing, uint64_t limit) {
  if (missing) *missing = false;
  Handle f(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) {
    DWORD code = GetLastError();
    if (missing && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) *missing = true;
    return winError("open", path, code);
  }
  std::string out;
  // Sized once up front: growing by doubling touches fresh memory again and again.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), limit)));
  char buf[65536];
  while (out.size() < limit) {
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(sizeof buf, limit - out.size()));
    DWORD got = 0;
    if (!ReadFile(f.h, buf, want, &got, nullptr)) return winError("read", path, GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

Status writeFile(const std::string& path, const std::string& data, unsigned) {
  return openAndWrite(path, data, CREATE_ALWAYS, false);
}

Status appendFile(const std::string& path, const std::string& data, unsigned) {
  return openAndWrite(path, data, OPEN_ALWAYS, true);
}

Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned, bool keepAttributes) {
  std::string tmp = path + ".nimbrel-tmp-" + std::to_string(GetCurrentProcessId());
  {
    Handle f(CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return winError("open", tmp, GetLastError());
    if (auto err = writeAll(f.h, data, tmp); !err.ok()) {
      DeleteFileW(widen(tmp).c_str());
      return err;
    }
    if (!FlushFileBuffers(f.h)) {
      DWORD code = GetLastError();
      DeleteFileW(widen(tmp).c_str());
      return winError("write", tmp, code);
    }
  }
  std::wstring target = widen(path);
  std::wstring source = widen(tmp);
  // ReplaceFileW keeps the replaced file's security descriptor and attributes.
  if (keepAttributes && fileExists(path) &&
      ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    sweepStaleTemporaries(path);
    return ok();
  }
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(source.c_str());
    return winError("rename", path, code);
  }
  sweepStaleTemporaries(path);
  return ok();
}

Status renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return winError("rename", from, GetLastError());
  return ok();
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return winError("remove", path, GetLastError());
  return ok();
}

Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return ok();
  if (auto info = fileInfo(path)) {
    if (info->isDirectory) return ok();
    return Error("mkdir " + path + ": not a directory");
  }
  std::string parent = dirName(path);
  if (parent != path && parent != ".") {
    if (auto err = makeDirs(parent, mode); !err.ok()) return err;
  }
  if (!CreateDirectoryW(widen(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return winError("mkdir", path, GetLastError());
  return ok();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(widen(joinPath(path, "*")).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return winError("open", path, GetLastError());
  std::vector<std::string> names;
  do {
    std::string n = narrow(data.cFileName);
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileW(h, &data));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

Status setMode(const std::string&, unsigned) { return ok(); }

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string t = narrow(buf, n);
  while (t.size() > 3 && isSep(t.back())) t.pop_back();
  return t;
}

Result<std::string> ownProgramPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return Error("own program path: " + win32ErrorText(GetLastError()));
  return narrow(buf.data(), n);
}

}  // namespace nimbrel::platform
