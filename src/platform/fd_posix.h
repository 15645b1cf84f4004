#pragma once
// What the POSIX file code shares: the owner of a descriptor, errors named after the call and
// the path, and whole writes.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/status.h"
#include "platform/errno_posix.h"

namespace nimbrel::platform {

/// The one owner of a file descriptor in the platform files: closed exactly once, on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    // errno stays the failed call's, so that a close on the way out does not change the report.
    if (valid()) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline Error osError(const std::string& op, const std::string& path, int err) {
  // Files are opened with O_NOFOLLOW: ELOOP means a link stood where a file was expected.
  if (err == ELOOP) return Error(op + " " + path + ": is a symbolic link");
  return errnoError(op, path, err);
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
