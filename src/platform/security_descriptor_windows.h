#pragma once
// Security descriptors of the agent's folders and files, written as SDDL with well-known
// accounts only: SY is SYSTEM (S-1-5-18), BA the administrators (S-1-5-32-544), BU the users
// (S-1-5-32-545). "P" protects the list from inherited entries; the owner is the
// administrators. For the platform layer's Windows files only.
#include <windows.h>

#include <string>

#include "base/status.h"
#include "platform/handle_windows.h"

namespace nimbrel::platform {

/// State folder: SYSTEM and administrators, nobody else.
inline constexpr wchar_t kPrivateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
/// Data folder: users may list and enter the folder itself; what it holds is not theirs.
inline constexpr wchar_t kUsersReadFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)";
/// replies: users modify, down to every file and subfolder.
inline constexpr wchar_t kUsersWriteFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
/// agent.json and its temporary files: SYSTEM and administrators, nobody else.
inline constexpr wchar_t kPrivateFileSddl[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

/// A descriptor made from SDDL; owns its memory.
class SecurityDescriptor {
 public:
  SecurityDescriptor() = default;
  ~SecurityDescriptor();
  SecurityDescriptor(SecurityDescriptor&& other) noexcept;
  SecurityDescriptor& operator=(SecurityDescriptor&& other) noexcept;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

  static Result<SecurityDescriptor> fromSddl(const wchar_t* sddl);
  PSECURITY_DESCRIPTOR get() const { return sd_; }
  /// For CreateDirectoryW / CreateFileW, so that the object has these rights from its first moment.
  SECURITY_ATTRIBUTES attributes() const { return {sizeof(SECURITY_ATTRIBUTES), sd_, FALSE}; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

/// Whether the object behind `handle` (opened with READ_CONTROL) has an owner we accept (the
/// administrators, SYSTEM, or the account of this process) and exactly the protected entry
/// list of `expected`.
enum class SecurityMatch { Same, OtherRights, OtherOwner };
Result<SecurityMatch> compareSecurity(HANDLE handle, const SecurityDescriptor& expected);

/// Sets owner (when `withOwner`) and entry list of `expected` on the object behind `handle`
/// (opened with WRITE_DAC, and WRITE_OWNER for the owner). Only that object changes: unlike
/// SetSecurityInfo, nothing below a folder is visited, so no link a user put inside is followed.
Status setSecurity(HANDLE handle, const SecurityDescriptor& expected, bool withOwner, const std::string& path);

/// Gives the file behind `handle` the rights of kPrivateFileSddl, after checking that it is a
/// regular file with one link and no reparse point. The handle needs READ_CONTROL, WRITE_DAC,
/// WRITE_OWNER and FILE_READ_ATTRIBUTES.
Status applyPrivateFileRights(HANDLE handle, const std::string& path);

/// Enables SeBackup, SeRestore and SeTakeOwnership privileges, where the process holds them,
/// for the life of the object, and puts back their previous state after. The token is the
/// process's: other threads see the privileges enabled meanwhile.
class OwnerPrivileges {
 public:
  OwnerPrivileges();
  ~OwnerPrivileges();
  OwnerPrivileges(const OwnerPrivileges&) = delete;
  OwnerPrivileges& operator=(const OwnerPrivileges&) = delete;

 private:
  /// TOKEN_PRIVILEGES with room for the three.
  struct PrivilegeList {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[3];
  };
  WinHandle token_;
  PrivilegeList previous_{};
  bool havePrevious_ = false;
};

}  // namespace nimbrel::platform
