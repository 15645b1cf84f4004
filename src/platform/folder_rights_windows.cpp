#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/handle_windows.h"
#include "platform/path_text.h"
#include "platform/security_descriptor_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

const wchar_t* folderSddl(FolderAccess access) {
  switch (access) {
    case FolderAccess::Private: return kPrivateFolderSddl;
    case FolderAccess::UsersRead: return kUsersReadFolderSddl;
    case FolderAccess::UsersWrite: return kUsersWriteFolderSddl;
  }
  return kPrivateFolderSddl;
}

constexpr DWORD kRightsAccess = DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;

// Not following a reparse point; no sharing of delete, so the name cannot be moved to
// something else while it is checked and set.
HANDLE openForRights(const std::wstring& path, DWORD share, DWORD flags) {
  return CreateFileW(path.c_str(), kRightsAccess, share, nullptr, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

/// Opens, and when the rights there keep us out, opens again with the backup and restore
/// privileges, which reach any object when it is opened with backup semantics.
HANDLE openChecked(const std::wstring& path, DWORD share, DWORD flags) {
  HANDLE h = openForRights(path, share, flags);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    OwnerPrivileges privileges;
    h = openForRights(path, share, flags | FILE_FLAG_BACKUP_SEMANTICS);
  }
  return h;
}

Status createFolder(const std::wstring& wide, const std::string& path, const SecurityDescriptor& sd, bool& created) {
  SECURITY_ATTRIBUTES sa = sd.attributes();
  if (CreateDirectoryW(wide.c_str(), &sa)) {
    created = true;
    return ok();
  }
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return ok();
  if (code == ERROR_INVALID_OWNER) {
    OwnerPrivileges privileges;
    if (CreateDirectoryW(wide.c_str(), &sa)) {
      created = true;
      return ok();
    }
    code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) return ok();
  }
  return win32Error("mkdir", path, code);
}

// Moves a folder that another account made (or a link or file in its place) out of the way, under a name of its own
// beside it, so that neither what that account put inside nor a handle it still holds on the folder reaches the folder
// the agent makes in its place.
Status moveAside(HANDLE folder, const std::string& path) {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 8 && code == ERROR_ALREADY_EXISTS; ++attempt) {
    const std::wstring target = widen(path + ".untrusted-" +
                                      std::to_string(static_cast<unsigned long long>(counter.QuadPart) + attempt));
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (SetFileInformationByHandle(folder, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) return ok();
    code = GetLastError();
  }
  return win32Error("move aside the folder of another account", path, code);
}

}  // namespace

Result<FolderFinding> ensureAgentFolder(const std::string& path, FolderAccess access, InPlaceOfFolder inPlace) {
  auto sd = SecurityDescriptor::fromSddl(folderSddl(access));
  if (!sd.ok()) return sd.status.error();
  const std::wstring wide = widen(path);

  bool created = false;
  bool movedAside = false;
  bool replacedEntry = false;  // what was moved aside was a link, junction or file
  if (!fileInfo(path)) {
    if (auto st = makeDirs(dirName(path), 0755); !st.ok()) return st.error();
    if (auto st = createFolder(wide, path, sd.value, created); !st.ok()) return st.error();
  }
  // Moves the entry the handle holds aside (the entry itself, never what it points to) and
  // makes a new folder of ours in its place; someone else making it first is refused.
  auto replaceWithNewFolder = [&](WinHandle& folder) -> Status {
    if (auto st = moveAside(folder.get(), path); !st.ok()) return st;
    folder.reset();
    bool made = false;
    if (auto st = createFolder(wide, path, sd.value, made); !st.ok()) return st;
    if (!made) return Error(path + " was made again by someone else while it was being replaced; refusing to use it");
    return ok();
  };
  for (;;) {
    WinHandle folder(openChecked(wide, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_BACKUP_SEMANTICS));
    if (!folder.valid()) return win32Error("open", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(folder.get(), &info)) return win32Error("examine", path, GetLastError());
    const bool notAFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                            !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (notAFolder && inPlace == InPlaceOfFolder::Refuse) {
      if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Error(path + " is a link or junction, not a folder; refusing to use it");
      return Error(path + " is not a folder; refusing to use it");
    }
    if (notAFolder) {
      if (created || movedAside)
        return Error(path + " was replaced by a link or file while it was being made; refusing to use it");
      // Anyone may create a name in %ProgramData% before the agent comes; refusing it would
      // stop every installation. The handle was opened on the entry itself (not following
      // it), so the rename moves the junction or file, never what it points to.
      if (auto st = replaceWithNewFolder(folder); !st.ok()) return st.error();
      movedAside = true;
      replacedEntry = true;
      continue;
    }

    auto match = compareSecurity(folder.get(), sd.value);
    if (!match.ok()) return wrap(path, match.error());
    if (match.value == SecurityMatch::Same) {
      if (movedAside) return replacedEntry ? FolderFinding::Replaced : FolderFinding::OwnerReplaced;
      return created ? FolderFinding::Created : FolderFinding::Kept;
    }
    if (match.value == SecurityMatch::OtherOwner && !created && !movedAside) {
      if (auto st = replaceWithNewFolder(folder); !st.ok()) return st.error();
      movedAside = true;
      continue;
    }
    // Our own folder with other rights (or one just made that reads back otherwise).
    if (auto st = setSecurity(folder.get(), sd.value, match.value == SecurityMatch::OtherOwner, path); !st.ok())
      return st.error();
    // Read back: a file system that keeps no descriptors must not pass for a protected folder.
    auto after = compareSecurity(folder.get(), sd.value);
    if (!after.ok()) return wrap(path, after.error());
    if (after.value != SecurityMatch::Same) return FolderFinding::RightsNotKept;
    if (movedAside) return replacedEntry ? FolderFinding::Replaced : FolderFinding::OwnerReplaced;
    return created ? FolderFinding::Created : FolderFinding::Repaired;
  }
}

Status applyPrivateFileRights(const std::string& path) {
  WinHandle file(openChecked(widen(path), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
  if (!file.valid()) return win32Error("open", path, GetLastError());
  return applyPrivateFileRights(file.get(), path);
}

}  // namespace nimbrel::platform
