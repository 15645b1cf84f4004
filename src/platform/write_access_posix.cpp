#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_access.h"

namespace nimbrel::platform {

Status openForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return Error("open " + path + ": " + std::strerror(err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed);
  }
  ::close(fd);
  return ok();
}

}  // namespace nimbrel::platform
