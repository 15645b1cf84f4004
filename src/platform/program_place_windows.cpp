#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/handle_windows.h"
#include "platform/path_text.h"
#include "platform/program_place.h"
#include "platform/program_place_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

// NT SERVICE\TrustedInstaller, owner of the system's own folders.
constexpr const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1850242645-2720818842";

bool isTrusted(PSID sid) {
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  // OWNER RIGHTS stands for the owner, which is checked on its own.
  if (IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) return true;
  PSID installer = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
  const bool same = EqualSid(sid, installer) != FALSE;
  LocalFree(installer);
  return same;
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an account";
  std::string out = narrow(text, wcslen(text));
  LocalFree(text);
  return out;
}

// What lets someone change this part of the path. Adding entries to a folder above is not
// among them (Authenticated Users may make folders in C:\): it does not touch what is there.
ACCESS_MASK changingRights(ProgramPlacePart part) {
  ACCESS_MASK mask = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | FILE_DELETE_CHILD;
  if (part != ProgramPlacePart::FolderAbove)
    mask |= GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
  return mask;
}

Status refused(const std::string& path, const std::string& why) { return Error(path + " " + why, ErrorKind::Refused); }

}  // namespace

Status judgeProgramPlace(PSECURITY_DESCRIPTOR sd, ProgramPlacePart part, const std::string& path) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted) || owner == nullptr)
    return refused(path, "has no owner that can be read");
  if (!isTrusted(owner))
    return refused(path, "is owned by " + sidText(owner) + ", not by the administrators or SYSTEM");
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
    return refused(path, "has rights that cannot be read");
  if (!present || dacl == nullptr) return refused(path, "has no access list: everyone may change it");
  const ACCESS_MASK changing = changingRights(part);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return refused(path, "has rights that cannot be read");
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;  // a deny entry takes nothing away from this rule
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & changing) != 0 && !isTrusted(sid)) return refused(path, "can be changed by " + sidText(sid));
  }
  return ok();
}

Status checkProgramPlace(const std::string& programPath) {
  // Wine makes its descriptors up from Unix owners and modes (owner: the Wine user) and
  // enforces none of them; whether others can change the file is the Unix side's to say,
  // which a Windows program cannot ask. No Windows system exports this from ntdll.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll && GetProcAddress(ntdll, "wine_get_version")) return ok();
  if (programPath.size() < 4 || programPath[1] != ':' || programPath[2] != '\\')
    return refused(programPath, "is not on a local drive");
  std::string current = programPath;
  ProgramPlacePart part = ProgramPlacePart::Program;
  for (;;) {
    // The entry itself, never what a link or junction there points to.
    WinHandle h(CreateFileW(widen(current).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return win32Error("examine " + current + "", GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return win32Error("examine " + current + "", GetLastError());
    const bool isRoot = dirName(current) == current;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !isRoot)
      return refused(current, "is a link or junction");
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (part == ProgramPlacePart::Program ? folder : !folder)
      return refused(current, part == ProgramPlacePart::Program ? "is not a file" : "is not a folder");
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD code = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, nullptr, nullptr, &sd);
    if (code != ERROR_SUCCESS) return win32Error("read the rights of " + current + "", code);
    Status verdict = judgeProgramPlace(sd, part, current);
    LocalFree(sd);
    if (!verdict.ok() || isRoot) return verdict;
    current = dirName(current);
    part = part == ProgramPlacePart::Program ? ProgramPlacePart::ProgramFolder : ProgramPlacePart::FolderAbove;
  }
}

}  // namespace nimbrel::platform
