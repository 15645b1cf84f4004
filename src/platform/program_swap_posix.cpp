#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_posix.h"
#include "platform/program_swap.h"

namespace nimbrel::platform {
namespace {

Error renameError(const std::string& from, const std::string& to, int err) {
  return errnoError("rename " + from + " " + to, err);
}

}  // namespace

SwapOutcome swapInFile(const std::string& path, const std::string& replacement, const std::string& parked) {
  // A second name for the program; on a file system without hard links, a plain rename.
  bool linked = ::link(path.c_str(), parked.c_str()) == 0;
  if (!linked && ::rename(path.c_str(), parked.c_str()) != 0) return {SwapStep::Park, renameError(path, parked, errno)};
  if (::rename(replacement.c_str(), path.c_str()) != 0) {
    const int err = errno;
    if (linked) ::unlink(parked.c_str());
    else ::rename(parked.c_str(), path.c_str());
    return {SwapStep::Move, renameError(replacement, path, err)};
  }
  return {};
}

}  // namespace nimbrel::platform
