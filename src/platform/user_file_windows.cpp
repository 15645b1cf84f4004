#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <winternl.h>
#include <wtsapi32.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/handle_windows.h"
#include "platform/temp_name.h"
#include "platform/user_file.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

constexpr int kCreateAttempts = 8;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens the entry itself: a symbolic link or junction is opened, not followed; a folder can
// be opened at all, so that it is refused by name instead of failing with "access denied".
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

HANDLE asHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }
intptr_t asNative(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
// The handles the shared classes keep as numbers end in the one owner.
void closeNative(intptr_t native) { WinHandle(asHandle(native)).reset(); }

/// Why a file must not be used; empty when it may.
std::string refusalOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return win32ErrorText(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "is a link or junction";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder";
  if (GetFileType(h) != FILE_TYPE_DISK) return "is not a regular file";
  if (info.nNumberOfLinks != 1) return "has " + std::to_string(info.nNumberOfLinks) + " links";
  return {};
}

bool isProcessUser(PSID sid) {
  const WinHandle token = processToken(TOKEN_QUERY);
  if (!token.valid()) return false;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  return size && GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size) &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, sid);
}

/// A file written in place keeps its owner, who can change its rights: only SYSTEM's, the
/// Administrators' or this account's own files are written through.
bool ownedByUsOrAdministrators(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  bool ours = IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
              isProcessUser(owner);
  LocalFree(sd);
  return ours;
}

bool isRealFolder(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Status deleteThrough(HANDLE h, const std::string& path) {
  FILE_DISPOSITION_INFO del{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del))
    return win32Error("remove", path, GetLastError());
  return ok();
}

Status seek(HANDLE h, int64_t offset, DWORD from, const std::string& path) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (!SetFilePointerEx(h, to, nullptr, from)) return win32Error("seek", path, GetLastError());
  return ok();
}

Status readInto(HANDLE h, uint64_t count, std::string& out, const std::string& path) {
  out.reserve(static_cast<size_t>(count));
  char buf[65536];
  while (out.size() < count) {
    DWORD want = static_cast<DWORD>(std::min<uint64_t>(sizeof buf, count - out.size()));
    DWORD got = 0;
    if (!ReadFile(h, buf, want, &got, nullptr)) return win32Error("read", path, GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return ok();
}

Status writeAll(HANDLE h, const std::string& data, const std::string& path, bool atEnd) {
  size_t off = 0;
  while (off < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
    DWORD written = 0;
    // Offset all ones: each write lands at the end even when another process appends too.
    OVERLAPPED end{};
    end.Offset = end.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(h, data.data() + off, chunk, &written, atEnd ? &end : nullptr))
      return win32Error("write", path, GetLastError());
    off += written;
  }
  return ok();
}

std::string joined(const std::string& folder, const std::string& name) {
  return !folder.empty() && (folder.back() == '\\' || folder.back() == '/') ? folder + name : folder + "\\" + name;
}

/// A final path as people write it: without the "\\?\" that GetFinalPathNameByHandleW puts first.
std::string shown(const std::string& path) {
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\" + path.substr(7);
  if (path.compare(0, 4, "\\\\?\\") == 0) return path.substr(4);
  return path;
}

/// The folder's real location ("\\?\C:\..."): children are opened below it, so a junction put
/// in place of a parent after the check leads nowhere else.
std::string finalPathOf(HANDLE h) {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(n + 1);
  }
}

// ---- opens that never wait on another program ----
// A user can hold an oplock (or a lease) on a file or folder of their own. A plain CreateFileW
// that breaks it waits until the holder lets go, which a hostile holder never does, and the
// agent's check-in or worker would stop with it. NtCreateFile with FILE_COMPLETE_IF_OPLOCKED
// returns at once with STATUS_OPLOCK_BREAK_IN_PROGRESS instead; such an entry is skipped.
constexpr ULONG kFileOpen = 1;                       // FILE_OPEN
constexpr ULONG kDirectoryFile = 0x00000001;         // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronousIo = 0x00000020;         // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kNonDirectoryFile = 0x00000040;      // FILE_NON_DIRECTORY_FILE
constexpr ULONG kCompleteIfOplocked = 0x00000100;    // FILE_COMPLETE_IF_OPLOCKED
constexpr ULONG kOpenForBackup = 0x00004000;         // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kOpenReparsePoint = 0x00200000;      // FILE_OPEN_REPARSE_POINT
constexpr ULONG kObjCaseInsensitive = 0x00000040;    // OBJ_CASE_INSENSITIVE
constexpr LONG kOplockBreakInProgress = 0x00000108;  // STATUS_OPLOCK_BREAK_IN_PROGRESS
constexpr DWORD kHeldByAnotherProgram = 0xFFFFFFFF;  // our own code: the entry is oplocked

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using StatusToErrorFn = ULONG(NTAPI*)(LONG);

struct NtApi {
  NtCreateFileFn create = nullptr;
  StatusToErrorFn toError = nullptr;
};

const NtApi& ntApi() {
  static const NtApi api = [] {
    NtApi a;
    // ntdll is in every process already; nothing is loaded from a folder.
    if (HMODULE nt = GetModuleHandleW(L"ntdll.dll")) {
      a.create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(nt, "NtCreateFile")));
      a.toError = reinterpret_cast<StatusToErrorFn>(
          reinterpret_cast<void*>(GetProcAddress(nt, "RtlNtStatusToDosError")));
    }
    return a;
  }();
  return api;
}

/// The NT form of a Win32 path ("C:\x" -> "\??\C:\x", "\\server\s" -> "\??\UNC\server\s").
std::wstring ntPathOf(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0) return L"\\??\\" + path.substr(4);
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

/// Opens `name` below `root` (or the NT path `name` when `root` is null) without following a
/// link or junction and without waiting for an oplock's holder. Sets `out` or returns a
/// Win32 error code (kHeldByAnotherProgram for an oplocked entry).
DWORD openNoWait(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG options,
                 WinHandle& out) {
  const NtApi& nt = ntApi();
  if (!nt.create || !nt.toError) return ERROR_PROC_NOT_FOUND;
  if (name.size() * sizeof(wchar_t) > 0xFFF0) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING str;
  str.Buffer = const_cast<PWSTR>(name.c_str());
  str.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  str.MaximumLength = str.Length;
  OBJECT_ATTRIBUTES attrs{};
  attrs.Length = sizeof attrs;
  attrs.RootDirectory = root;
  attrs.ObjectName = &str;
  attrs.Attributes = kObjCaseInsensitive;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const LONG status = nt.create(&h, access | SYNCHRONIZE, &attrs, &io, nullptr, 0, share, kFileOpen,
                                options | kSynchronousIo | kCompleteIfOplocked | kOpenReparsePoint | kOpenForBackup,
                                nullptr, 0);
  WinHandle opened(h);
  // Opened while the holder is asked to let go: anything done through this handle could
  // wait on them after all, so the entry is left alone until a later pass.
  if (status == kOplockBreakInProgress) return kHeldByAnotherProgram;
  if (status < 0) return nt.toError(status);
  out = std::move(opened);
  return ERROR_SUCCESS;
}

Error openError(const std::string& op, const std::string& path, DWORD code) {
  if (code == kHeldByAnotherProgram) return Error(op + " " + path + ": held by another program (oplock); skipped");
  return win32Error(op, path, code);
}

// What both folder opens check on the handle they got: a real folder, not a link or junction;
// gives its final path.
Result<std::string> checkedFolder(HANDLE h, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return win32Error("open", path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Error("open " + path + ": is a link or junction");
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Error("open " + path + ": not a folder");
  std::string resolved = finalPathOf(h);
  if (resolved.empty()) return win32Error("open", path, GetLastError());
  return resolved;
}

}  // namespace

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// ---- UserFile ----

// The folder handle is borrowed: renames go through the file's own handle.
void UserFile::closeOwned() noexcept { closeNative(native_); }

uint64_t UserFile::size() const {
  LARGE_INTEGER size{};
  return GetFileSizeEx(asHandle(native_), &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

Result<std::string> UserFile::read(uint64_t limit) const {
  const std::string path = shown(joined(folderPath_, name_));
  HANDLE h = asHandle(native_);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return win32Error("read", path, GetLastError());
  if (static_cast<uint64_t>(size.QuadPart) > limit)
    return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  std::string out;
  if (auto s = seek(h, 0, FILE_BEGIN, path); !s.ok()) return s.error();
  // One byte more than allowed tells a file that grew after the size was taken.
  if (auto s = readInto(h, limit + 1, out, path); !s.ok()) return s.error();
  if (out.size() > limit) return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  return out;
}

Result<std::string> UserFile::readTail(uint64_t limit) const {
  const std::string path = shown(joined(folderPath_, name_));
  HANDLE h = asHandle(native_);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return win32Error("read", path, GetLastError());
  const uint64_t total = static_cast<uint64_t>(size.QuadPart);
  std::string out;
  if (auto s = seek(h, static_cast<int64_t>(total > limit ? total - limit : 0), FILE_BEGIN, path); !s.ok())
    return s.error();
  if (auto s = readInto(h, limit, out, path); !s.ok()) return s.error();
  return out;
}

Status UserFile::overwrite(const std::string& data) {
  const std::string path = shown(joined(folderPath_, name_));
  HANDLE h = asHandle(native_);
  if (auto s = seek(h, 0, FILE_BEGIN, path); !s.ok()) return s;
  if (!SetEndOfFile(h)) return win32Error("write", path, GetLastError());
  return writeAll(h, data, path, false);
}

Status UserFile::append(const std::string& data) {
  return writeAll(asHandle(native_), data, shown(joined(folderPath_, name_)), true);
}

Status UserFile::flush() {
  if (!FlushFileBuffers(asHandle(native_)))
    return win32Error("flush", shown(joined(folderPath_, name_)), GetLastError());
  return ok();
}

Status UserFile::remove() { return deleteThrough(asHandle(native_), shown(joined(folderPath_, name_))); }

Status UserFile::renameTo(const std::string& newName) {
  const std::string path = shown(joined(folderPath_, name_));
  if (!isPlainFileName(newName)) return Error("rename " + path + ": not a plain file name: " + newName);
  // folderPath_ holds the folder's final path (see UserFolder::open).
  const std::wstring target = widen(joined(folderPath_, newName));
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  if (!SetFileInformationByHandle(asHandle(native_), FileRenameInfo, info, static_cast<DWORD>(buf.size())))
    return win32Error("rename", path, GetLastError());
  name_ = newName;
  return ok();
}

// ---- UserFolder ----

Result<UserFolder> UserFolder::open(const std::string& path) {
  // No delete sharing: while it is open, neither the folder nor a folder above it can be
  // renamed or replaced by a junction.
  const std::wstring ntPath = ntPathOf(widen(path));
  if (ntPath.empty()) return win32Error("open", path, GetLastError());
  WinHandle h;
  if (DWORD code = openNoWait(nullptr, ntPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, 0, h);
      code != ERROR_SUCCESS)
    return openError("open", path, code);
  auto resolved = checkedFolder(h.get(), path);
  if (!resolved.ok()) return resolved.status.error();
  return UserFolder(asNative(h.release()), path, resolved.value);
}

void UserFolder::closeOwned() noexcept { closeNative(native_); }

Result<UserFolder::Listing> UserFolder::list() const {
  // A fresh handle to the same folder (not a path, which could lead elsewhere by now) for every
  // listing: a handle that has listed once may answer from what it saw then.
  WinHandle dir;
  if (DWORD code = openNoWait(asHandle(native_), L"", FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              kDirectoryFile, dir);
      code != ERROR_SUCCESS)
    return openError("list", path_, code);
  Listing out;
  std::vector<unsigned char> buf(64 * 1024);
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir.get(), cls, buf.data(), static_cast<DWORD>(buf.size()))) {
      DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return win32Error("list", path_, code);
    }
    cls = FileIdBothDirectoryInfo;
    for (size_t off = 0;;) {
      auto* e = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buf.data() + off);
      std::string name;
      const size_t len = e->FileNameLength / sizeof(wchar_t);
      if (!narrowStrict(e->FileName, len, name) || !isPlainFileName(name)) {
        if (!(len == 1 && e->FileName[0] == L'.') && !(len == 2 && e->FileName[0] == L'.' && e->FileName[1] == L'.'))
          ++out.skipped;
      } else {
        const DWORD a = e->FileAttributes;
        EntryKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Other
                         : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Folder
                         : (a & FILE_ATTRIBUTE_DEVICE)      ? EntryKind::Other
                                                            : EntryKind::File;
        out.entries.push_back({std::move(name), kind});
      }
      if (e->NextEntryOffset == 0) break;
      off += e->NextEntryOffset;
    }
  }
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

Result<UserFile> UserFolder::openForReading(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  // Relative to the checked folder handle: the name cannot lead anywhere else.
  WinHandle h;
  if (DWORD code = openNoWait(asHandle(native_), widen(name), GENERIC_READ | DELETE, kShareAll, 0, h);
      code != ERROR_SUCCESS)
    return openError("open", path, code);
  if (std::string refusal = refusalOf(h.get()); !refusal.empty()) return Error("open " + path + ": " + refusal);
  return UserFile(asNative(h.release()), name, resolved_, -1);
}

Result<UserFile> UserFolder::openForWriting(const std::string& name, unsigned, WriteNote* note) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  const std::wstring wide = widen(joined(resolved_, name));
  const DWORD access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL;
  WinHandle h(CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_ALWAYS, kNoFollow, nullptr));
  if (!h.valid()) return win32Error("open", path, GetLastError());
  if (note) note->created = GetLastError() != ERROR_ALREADY_EXISTS;
  std::string refusal = refusalOf(h.get());
  if (refusal.empty() && !ownedByUsOrAdministrators(h.get())) refusal = "belongs to another account";
  if (!refusal.empty()) {
    if (isRealFolder(h.get())) return Error("open " + path + ": is a folder");
    // Deleting through this handle removes the entry that was opened: the link itself, or
    // this one name of a file with several.
    if (auto s = deleteThrough(h.get(), path); !s.ok()) return s.error();
    h.reset();
    if (note) {
      note->replacedBecause = refusal;
      note->created = true;
    }
    h.reset(CreateFileW(wide.c_str(), access, kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return win32Error("open", path, GetLastError());
    if (std::string again = refusalOf(h.get()); !again.empty()) return Error("open " + path + ": " + again);
  }
  return UserFile(asNative(h.release()), name, resolved_, -1);
}

Result<UserFile> UserFolder::createTemporary(const std::string& finalName, unsigned) const {
  DWORD code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = temporaryNameFor(finalName);
    // No sharing while it is written; it takes the folder's inherited rights.
    WinHandle h(CreateFileW(widen(joined(resolved_, name)).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid()) return UserFile(asNative(h.release()), name, resolved_, -1);
    code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return win32Error("create temporary file in", path_, code);
}

Status UserFolder::removeEntry(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("remove " + path + ": not a plain file name");
  WinHandle h;
  if (DWORD code = openNoWait(asHandle(native_), widen(name), DELETE | FILE_READ_ATTRIBUTES, kShareAll, 0, h);
      code != ERROR_SUCCESS)
    return openError("remove", path, code);
  if (isRealFolder(h.get())) return Error("remove " + path + ": is a folder");
  return deleteThrough(h.get(), path);
}

}  // namespace nimbrel::platform

// ---- walking and moving (the new-file check and quarantine) ----

namespace nimbrel::platform {
namespace {

int64_t unixSecondsOf(const FILETIME& ft) {
  const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;  // 100 ns since 1601
}

}  // namespace

Result<UserFile::Facts> UserFile::facts() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(asHandle(native_), &info))
    return win32Error("stat", shown(joined(folderPath_, name_)), GetLastError());
  return Facts{(static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
               unixSecondsOf(info.ftLastWriteTime)};
}

Status UserFile::stream(uint64_t limit, const std::function<void(const char*, size_t)>& sink) const {
  const std::string path = shown(joined(folderPath_, name_));
  HANDLE h = asHandle(native_);
  if (auto s = seek(h, 0, FILE_BEGIN, path); !s.ok()) return s;
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
      return win32Error("read", path, GetLastError());
    if (got == 0) return ok();
    total += got;
    if (total > limit) return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    sink(buf.data(), got);
  }
}

Status UserFile::moveTo(const UserFolder& target, const std::string& newName) {
  const std::string path = shown(joined(folderPath_, name_));
  if (!isPlainFileName(newName)) return Error("move " + path + ": not a plain file name: " + newName);
  // Renamed through the handle: the file that was opened moves, whatever its name leads to now.
  const std::wstring to = widen(joined(target.resolved_, newName));
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  if (!SetFileInformationByHandle(asHandle(native_), FileRenameInfo, info, static_cast<DWORD>(buf.size())))
    return win32Error("move", path, GetLastError());
  folderPath_ = target.resolved_;
  name_ = newName;
  return ok();
}

Result<UserFolder> UserFolder::openFolder(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  WinHandle h;
  if (DWORD code = openNoWait(asHandle(native_), widen(name), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, 0, h);
      code != ERROR_SUCCESS)
    return openError("open", path, code);
  auto resolved = checkedFolder(h.get(), path);
  if (!resolved.ok()) return resolved.status.error();
  return UserFolder(asNative(h.release()), path, resolved.value);
}

Result<std::vector<uint32_t>> UserFile::ownerSessions() const {
  const std::string path = shown(joined(folderPath_, name_));
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(asHandle(native_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &sd) != ERROR_SUCCESS)
    return Error("owner of " + path + " not read", ErrorKind::NotFound);
  std::unique_ptr<void, decltype(&LocalFree)> sdOwned(sd, &LocalFree);
  wchar_t account[256], domain[256];
  DWORD accountLen = 256, domainLen = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, owner, account, &accountLen, domain, &domainLen, &use) || use != SidTypeUser)
    return Error("the owner of " + path + " is no user account", ErrorKind::NotFound);
  // wtsapi32 from the system folder only.
  HMODULE wts = LoadLibraryExW(L"wtsapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!wts) return Error("logon sessions not listed: " + win32ErrorText(GetLastError()), ErrorKind::NotFound);
  using EnumFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*);
  using QueryFn = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  using FreeFn = void(WINAPI*)(PVOID);
  auto enumerate = reinterpret_cast<EnumFn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSEnumerateSessionsW")));
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSQuerySessionInformationW")));
  auto release = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSFreeMemory")));
  PWTS_SESSION_INFOW sessions = nullptr;
  DWORD count = 0;
  if (!enumerate || !query || !release || !enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count))
    return Error("logon sessions not listed", ErrorKind::NotFound);
  auto text = [&](DWORD session, WTS_INFO_CLASS what) {
    LPWSTR buf = nullptr;
    DWORD bytes = 0;
    std::wstring out;
    if (query(WTS_CURRENT_SERVER_HANDLE, session, what, &buf, &bytes) && buf) out = buf;
    if (buf) release(buf);
    return out;
  };
  std::vector<uint32_t> out;
  for (DWORD i = 0; i < count; ++i) {
    const WTS_SESSION_INFOW& s = sessions[i];
    if (s.State != WTSActive && s.State != WTSDisconnected) continue;
    // Compared by name as Windows reports both: the session's user and the file's owner.
    if (_wcsicmp(text(s.SessionId, WTSUserName).c_str(), account) == 0 &&
        _wcsicmp(text(s.SessionId, WTSDomainName).c_str(), domain) == 0)
      out.push_back(s.SessionId);
  }
  release(sessions);
  return out;
}

}  // namespace nimbrel::platform
