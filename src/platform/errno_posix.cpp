#include "platform/errno_posix.h"

#include <cerrno>
#include <cstring>

namespace nimbrel::platform {

std::string errnoText(int err) { return std::strerror(err); }

// ENOTDIR (a file stands where a folder was expected) is no absence: it stays a failure.
ErrorKind errnoKind(int err) { return err == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed; }

Error errnoError(const std::string& what, int err) { return Error(what + ": " + errnoText(err), errnoKind(err)); }

Error errnoError(const std::string& op, const std::string& path, int err) { return errnoError(op + " " + path, err); }

}  // namespace nimbrel::platform
