#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/path_text.h"
#include "platform/stale_temporaries.h"
#include "platform/temp_name.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

Status writeAll(HANDLE h, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + off, chunk, &written, nullptr)) return win32Error("write", path, GetLastError());
    off += written;
  }
  return ok();
}

Status openAndWrite(const std::string& path, const std::string& data, DWORD disposition, bool append) {
  WinHandle f(CreateFileW(widen(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return win32Error("open", path, GetLastError());
  return writeAll(f.get(), data, path);
}

constexpr int kReplaceAttempts = 10;
constexpr std::chrono::milliseconds kReplacePause{100};

// Antivirus scanners, the DNS client and editors hold the hosts file open for moments.
bool worthRetrying(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED ||
         code == ERROR_USER_MAPPED_FILE || code == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         code == ERROR_UNABLE_TO_MOVE_REPLACEMENT || code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

std::string reasonOf(DWORD code) {
  switch (code) {
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      // The codes of ReplaceFileW say which step failed, not why; the usual why is this.
      return win32ErrorText(code) + " (another program holds it open)";
    default: return win32ErrorText(code);
  }
}

/// Renames `tmp` over `path`. MoveFileExW never leaves the target missing: on failure the
/// old file is as it was and the temporary file is removed.
Status moveOver(const std::string& path, const std::string& tmp) {
  const std::wstring target = widen(path), source = widen(tmp);
  DWORD code = 0;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (attempt > 0) clock().sleepFor(kReplacePause);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ok();
    code = GetLastError();
    if (!worthRetrying(code)) break;
  }
  DeleteFileW(source.c_str());
  return Error("replace " + path + ": " + reasonOf(code) + "; the file was left as it was");
}

/// Replaces `path` by `tmp` with ReplaceFileW, which keeps the old file's security descriptor
/// and attributes. With a backup name the old file is never gone: when ReplaceFileW stops half
/// way (1176/1177) it is put back from the backup. The temporary file, the only copy of the new
/// content, is deleted only once the target is known to be there.
Status replaceKeepingRights(const std::string& path, const std::string& tmp) {
  const std::string backup = joinPath(dirName(path), temporaryNameFor(baseName(path)));
  const std::wstring target = widen(path), source = widen(tmp), saved = widen(backup);
  DWORD code = 0;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (attempt > 0) clock().sleepFor(kReplacePause);
    if (ReplaceFileW(target.c_str(), source.c_str(), saved.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr)) {
      DeleteFileW(saved.c_str());
      return ok();
    }
    code = GetLastError();
    // 1177: the old file now has the backup name. 1176 should leave both names as they were,
    // but the target is checked rather than trusted.
    if (!fileExists(path) && fileExists(backup)) MoveFileExW(saved.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!worthRetrying(code)) break;
  }
  if (!fileExists(path)) {
    if (fileExists(backup)) {
      return Error("replace " + path + ": " + reasonOf(code) + "; the old file could not be put back and is kept as " +
                   backup + ", the new one as " + tmp);
    }
    // Nothing old is left to keep: the new content is better than none.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return ok();
    return Error("replace " + path + ": " + reasonOf(code) + "; the new content is kept as " + tmp);
  }
  DeleteFileW(saved.c_str());
  DeleteFileW(source.c_str());
  return Error("replace " + path + ": " + reasonOf(code) + "; the file was left as it was");
}

}  // namespace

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
  WinHandle f(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) {
    DWORD code = GetLastError();
    if (missing && win32ErrorKind(code) == ErrorKind::NotFound) *missing = true;
    return win32Error("open", path, code);
  }
  std::string out;
  // Sized once up front: growing by doubling touches fresh memory again and again.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(f.get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), limit)));
  char buf[65536];
  while (out.size() < limit) {
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(sizeof buf, limit - out.size()));
    DWORD got = 0;
    if (!ReadFile(f.get(), buf, want, &got, nullptr)) return win32Error("read", path, GetLastError());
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
  const std::string folder = dirName(path);
  // An unpredictable name, created new and shared with no one: nobody can have put a file or
  // a link there first. The file takes the (protected) folder's inherited rights.
  std::string tmp;
  {
    WinHandle f;
    DWORD code = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 8 && !f.valid(); ++attempt) {
      tmp = joinPath(folder, temporaryNameFor(baseName(path)));
      f.reset(CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!f.valid()) code = GetLastError();
      if (!f.valid() && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (!f.valid()) return win32Error("open", tmp, code);
    Status written = writeAll(f.get(), data, tmp);
    if (written.ok() && !FlushFileBuffers(f.get())) written = win32Error("write", tmp, GetLastError());
    if (!written.ok()) {
      f.reset();
      DeleteFileW(widen(tmp).c_str());
      return written;
    }
  }
  Status replaced = keepAttributes && fileExists(path) ? replaceKeepingRights(path, tmp) : moveOver(path, tmp);
  if (replaced.ok()) sweepStaleTemporaries(path);
  return replaced;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win32Error("rename", from, GetLastError());
  return ok();
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return win32Error("remove", path, GetLastError());
  return ok();
}

Status removeEmptyDir(const std::string& path) {
  if (!RemoveDirectoryW(widen(path).c_str())) return win32Error("remove", path, GetLastError());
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
    return win32Error("mkdir", path, GetLastError());
  return ok();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  WIN32_FIND_DATAW data{};
  FindHandle search(FindFirstFileW(widen(joinPath(path, "*")).c_str(), &data));
  if (!search.valid()) return win32Error("open", path, GetLastError());
  std::vector<std::string> names;
  do {
    // A name with unpaired surrogates has no UTF-8 form: it could be neither opened nor
    // removed by its converted name, so it is left out instead of failing for ever.
    std::string n;
    if (narrowStrict(data.cFileName, wcslen(data.cFileName), n) && n != "." && n != "..") names.push_back(n);
  } while (FindNextFileW(search.get(), &data));
  std::sort(names.begin(), names.end());
  return names;
}

Status setMode(const std::string&, unsigned) { return ok(); }

std::string tempDir() {
  // The answer is the length needed when the buffer is too small (a long TMP), so ask again.
  std::wstring buf(MAX_PATH + 2, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n >= buf.size()) n = 0;
  }
  std::string t = narrow(buf.data(), n);
  while (t.size() > 3 && isSep(t.back())) t.pop_back();
  return t;
}

Result<std::string> ownProgramPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return win32Error("own program path", GetLastError());
  return narrow(buf.data(), n);
}

}  // namespace nimbrel::platform
