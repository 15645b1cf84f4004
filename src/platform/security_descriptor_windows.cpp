/*
 * Builds security descriptors from SDDL, compares them with the rights of an open object and
 * writes them to it. Everything works on handles, so the object examined is the one changed.
 * compareSecurity reports a foreign owner or a different entry list without changing anything;
 * setSecurity writes, and applyPrivateFileRights calls it after checking what the handle refers
 * to. OwnerPrivileges raises the process token's privileges for the one retry in setSecurity and
 * lowers them when it goes out of scope.
 */
#include "platform/security_descriptor_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>

#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

// The account this process runs as: SYSTEM for the agent, the installing administrator before.
bool isOwnAccount(PSID sid) {
  const WinHandle token = processToken(TOKEN_QUERY);
  if (!token.valid()) return false;
  // The SID that TOKEN_USER points to lies in the same buffer, so there is room for the largest
  // one behind the structure.
  alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, sid);
}

bool isOwnerWeAccept(PSID owner) {
  if (isOwnAccount(owner)) return true;
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    // Reset for each type, because CreateWellKnownSid writes the used length back into it.
    DWORD size = sizeof buffer;
    if (CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(owner, buffer)) return true;
  }
  return false;
}

// Entry by entry, byte for byte: type, flags, rights and account.
bool sameEntries(PACL actual, PACL expected) {
  // A null list grants everyone full access, so it equals only another null list, not an empty
  // one.
  if (!actual || !expected) return actual == expected;
  if (actual->AceCount != expected->AceCount) return false;
  for (DWORD i = 0; i < expected->AceCount; ++i) {
    void* a = nullptr;
    void* e = nullptr;
    if (!GetAce(actual, i, &a) || !GetAce(expected, i, &e)) return false;
    const auto* ah = static_cast<ACE_HEADER*>(a);
    const auto* eh = static_cast<ACE_HEADER*>(e);
    // Comparing the sizes first keeps memcmp inside both entries. The same entries in another
    // order count as different.
    if (ah->AceSize != eh->AceSize || std::memcmp(a, e, eh->AceSize) != 0) return false;
  }
  return true;
}

}  // namespace

SecurityDescriptor::~SecurityDescriptor() {
  // The conversion from SDDL allocates with LocalAlloc, hence LocalFree.
  if (sd_) LocalFree(sd_);
}

// The source is emptied so that the memory is freed once.
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&& other) noexcept : sd_(other.sd_) { other.sd_ = nullptr; }

SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&& other) noexcept {
  // Moving an object onto itself would otherwise free the descriptor it is meant to keep.
  if (this != &other) {
    if (sd_) LocalFree(sd_);
    sd_ = other.sd_;
    other.sd_ = nullptr;
  }
  return *this;
}

Result<SecurityDescriptor> SecurityDescriptor::fromSddl(const wchar_t* sddl) {
  SecurityDescriptor d;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &d.sd_, nullptr))
    return win32Error("security descriptor", GetLastError());
  return Result<SecurityDescriptor>(std::move(d));
}

Result<SecurityMatch> compareSecurity(HANDLE handle, const SecurityDescriptor& expected) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR actual = nullptr;
  // `owner` and `dacl` point into `actual`, so it is freed only after the comparison; `wanted`
  // belongs to `expected`.
  DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                               nullptr, &dacl, nullptr, &actual);
  if (code != ERROR_SUCCESS) return win32Error("read rights", code);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(actual, &control, &revision);

  BOOL present = FALSE, defaulted = FALSE;
  PACL wanted = nullptr;
  GetSecurityDescriptorDacl(expected.get(), &present, &wanted, &defaulted);

  SecurityMatch match = SecurityMatch::Same;
  // The owner is judged first because an owner can normally rewrite the list whatever it says;
  // OtherOwner thus hides a difference in rights. The accepted owners are a fixed set, not the
  // owner named in `expected`.
  if (!owner || !isOwnerWeAccept(owner)) match = SecurityMatch::OtherOwner;
  else if (!(control & SE_DACL_PROTECTED) || !sameEntries(dacl, wanted)) match = SecurityMatch::OtherRights;
  LocalFree(actual);
  return match;
}

Status setSecurity(HANDLE handle, const SecurityDescriptor& expected, bool withOwner, const std::string& path) {
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | (withOwner ? OWNER_SECURITY_INFORMATION : 0);
  // Tried with the current privileges first; they are raised only for the three errors that more
  // privileges may cure.
  if (SetKernelObjectSecurity(handle, what, expected.get())) return ok();
  DWORD code = GetLastError();
  if (code == ERROR_INVALID_OWNER || code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD) {
    // The administrators may be an owner we cannot name without the restore privilege.
    OwnerPrivileges privileges;
    if (SetKernelObjectSecurity(handle, what, expected.get())) return ok();
    // Read while `privileges` is still alive, since its destructor makes a call that may overwrite
    // the last error.
    code = GetLastError();
  }
  return win32Error("set rights of " + path, code);
}

Status applyPrivateFileRights(HANDLE handle, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return win32Error("examine " + path, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return Error(path + " is a link or reparse point; refusing to use it");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error(path + " is a folder, not a file");
  // Rights belong to the file and not to a name, so a change here would show under every other
  // hard link too.
  if (info.nNumberOfLinks != 1) return Error(path + " has other names (hard links); refusing to use it");
  auto sd = SecurityDescriptor::fromSddl(kPrivateFileSddl);
  if (!sd.ok()) return sd.status;
  return setSecurity(handle, sd.value, true, path);
}

OwnerPrivileges::OwnerPrivileges() {
  token_ = processToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
  // Without a token nothing is enabled and `havePrevious_` stays false, so the destructor restores
  // nothing.
  if (!token_.valid()) return;
  // Laid out like TOKEN_PRIVILEGES, whose own array has one element, so that the casts below hold.
  PrivilegeList wanted{};
  for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME}) {
    LUID luid{};
    // A name that cannot be looked up is left out, and the entries stay packed from index 0.
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) continue;
    wanted.Privileges[wanted.PrivilegeCount].Luid = luid;
    wanted.Privileges[wanted.PrivilegeCount].Attributes = SE_PRIVILEGE_ENABLED;
    ++wanted.PrivilegeCount;
  }
  // Windows records only the privileges this call changes. One that was already enabled is not in
  // `previous_` and stays enabled after the destructor, so nested objects do not switch off each
  // other's privileges.
  DWORD size = sizeof previous_;
  // Succeeds with ERROR_NOT_ALL_ASSIGNED for privileges the token lacks; those stay off.
  havePrevious_ = AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted),
                                        sizeof previous_, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_),
                                        &size) != FALSE;
}

OwnerPrivileges::~OwnerPrivileges() {
  if (havePrevious_)
    AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&previous_), 0, nullptr, nullptr);
}

}  // namespace nimbrel::platform
