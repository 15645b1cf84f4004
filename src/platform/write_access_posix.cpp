/*
 * Tests write access with a real open, whose result alone decides; without O_CREAT a missing file
 * is an error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_posix.h"
#include "platform/write_access.h"

namespace nimbrel::platform {

Status openForAppend(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return errnoError("open", path, errno);
  return ok();
}

}  // namespace nimbrel::platform
