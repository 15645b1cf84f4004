#include <fcntl.h>
#include <sys/stat.h>

#include "platform/fd_posix.h"
#include "platform/readonly_file.h"

namespace nimbrel::platform {

Result<std::string> readRegularFile(const std::string& path, uint64_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return osError("open", path, errno);
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": is not a regular file");
  if (static_cast<uint64_t>(st.st_size) > limit)
    return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  std::string out;
  char buf[16384];
  // Read one byte past the limit, so a file that grows meanwhile is refused too.
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
}

}  // namespace nimbrel::platform
