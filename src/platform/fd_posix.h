#pragma once
// What the POSIX file code shares: errors named after the call and the path, and whole writes.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

inline Error osError(const std::string& op, const std::string& path, int err) {
  // Files are opened with O_NOFOLLOW: ELOOP means a link stood where a file was expected.
  return Error(op + " " + path + ": " + (err == ELOOP ? "is a symbolic link" : std::strerror(err)),
               err == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed);
}

/// Writes every byte, going on after interruptions.
inline Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return ok();
}

}  // namespace nimbrel::platform
