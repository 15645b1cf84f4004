/*
 * Asks the Windows API for facts about the computer and the process, each function on its own with
 * no shared state. A failed query becomes an empty string, 0 or false, so callers get no reason
 * for it.
 */
#include <windows.h>
// psapi after windows.h
#include <psapi.h>

#include "platform/handle_windows.h"
#include "platform/host.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {

std::string computerName() {
  wchar_t buf[256];
  // Goes in as the buffer size in characters and comes back as the length of the name without its
  // null.
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
  return narrow(buf, n);
}

std::string processAccountName() {
  const WinHandle token = processToken(TOKEN_QUERY);
  if (!token.valid()) return {};
  DWORD size = 0;
  // Called without a buffer only to learn the size; if that leaves it 0, the account stays
  // unknown.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string result;
  if (size > 0) {
    std::string buf(size, '\0');
    if (GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
      // The SID it points to lies inside buf, so buf must outlive the lookup below.
      auto* user = reinterpret_cast<TOKEN_USER*>(buf.data());
      wchar_t name[256], domain[256];
      DWORD nameLen = 256, domainLen = 256;
      SID_NAME_USE use;
      if (LookupAccountSidW(nullptr, user->User.Sid, name, &nameLen, domain, &domainLen, &use)) {
        // An account without a domain is given as the bare name, with no leading backslash.
        result = domainLen ? narrow(domain, domainLen) + "\\" + narrow(name, nameLen) : narrow(name, nameLen);
      }
    }
  }
  return result;
}

uint64_t processMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

const char* buildArchitecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#else
  return "amd64";
#endif
}

bool stdinIsTerminal() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  return GetFileType(in) == FILE_TYPE_CHAR;
}

}  // namespace nimbrel::platform
