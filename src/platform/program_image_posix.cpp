/*
 * Opens a path, checks through the descriptor that it is the running program's file, and later
 * reads the content through that same descriptor. open() only supplies the path; openPath() does
 * the check. A rename after the open therefore does not change which file read() returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/program_image.h"

namespace nimbrel::platform {

Result<ProgramImage> ProgramImage::open() {
  auto path = ownProgramPath();
  if (!path.ok()) return path.status.error();
  return openPath(path.value);
}

Result<ProgramImage> ProgramImage::openPath(const std::string& path) {
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the regular-file test below then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  // From here the image owns the descriptor, so the early returns below close it.
  ProgramImage image(fd, path);
  struct stat opened {
  }, running{};
  if (::fstat(fd, &opened) != 0) return osError("stat", path, errno);
  // /proc/self/exe reaches the running file itself, whatever has since been done to its name.
  if (::stat("/proc/self/exe", &running) != 0) return osError("stat", "/proc/self/exe", errno);
  // An inode number is unique only within its device, so both must match.
  if (!S_ISREG(opened.st_mode) || opened.st_dev != running.st_dev || opened.st_ino != running.st_ino)
    return Error(path + " is not the program that runs; it was replaced. Start the program again", ErrorKind::Refused);
  return image;
}

void ProgramImage::close() {
  UniqueFd(static_cast<int>(handle_)).reset();
  handle_ = -1;
}

Result<std::string> ProgramImage::read(uint64_t limit) const {
  const int fd = static_cast<int>(handle_);
  std::string out;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path_, errno);
    }
    if (n == 0) return out;
    // Tested before appending, so the result never exceeds the limit: with limit 10, a 10-byte
    // file passes and 11 bytes fail.
    if (out.size() + static_cast<uint64_t>(n) > limit)
      return Error(path_ + " is larger than " + std::to_string(limit) + " bytes");
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace nimbrel::platform
