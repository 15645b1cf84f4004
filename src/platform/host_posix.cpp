/*
 * Reads facts about the computer and the process from system calls and /proc, with no shared
 * state; a failed lookup gives an empty string, 0 or false instead of an error.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/host.h"

namespace nimbrel::platform {

std::string computerName() {
  // Zeroed and offered one byte short, so the name ends in a null even when it is cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string processAccountName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? std::string(pw->pw_name) : std::string();
}

uint64_t processMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // The kernel counts in pages here: 500 resident pages of 4096 bytes give 2048000.
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

const char* buildArchitecture() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

bool stdinIsTerminal() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace nimbrel::platform
