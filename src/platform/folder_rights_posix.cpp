#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/path_text.h"

namespace nimbrel::platform {
namespace {

// Users write replies but may not list or remove one another's (sticky, no read bit), as in a
// mail spool; the agent, as owner, lists and removes them all.
mode_t folderMode(FolderAccess access) {
  switch (access) {
    case FolderAccess::Private: return 0700;
    case FolderAccess::UsersRead: return 0755;
    case FolderAccess::UsersWrite: return 01733;
  }
  return 0700;
}

// Only names the refusal: the open without following links has already refused.
Error notAFolder(const std::string& path, int err) {
  if (err != ELOOP && err != ENOTDIR) return osError("open", path, err);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return Error(path + " is a link, not a folder; refusing to use it");
  return Error(path + " is not a folder; refusing to use it");
}

// Renames the entry at `path` itself (a link is not followed by rename) to a free name beside it.
Status moveAside(const std::string& path) {
  const std::string base = path + ".untrusted-" + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string target = base + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return ok();
    if (errno != EEXIST) return osError("move aside", path, errno);
  }
  return Error("move aside " + path + ": no free name beside it");
}

}  // namespace

Result<FolderFinding> ensureAgentFolder(const std::string& path, FolderAccess access, InPlaceOfFolder inPlace) {
  const mode_t mode = folderMode(access);
  bool created = false;
  // Made owner-only first, so that nobody can step in before the final mode is set.
  if (::mkdir(path.c_str(), 0700) == 0) {
    created = true;
  } else if (errno == ENOENT) {
    if (auto st = makeDirs(dirName(path), 0755); !st.ok()) return st.error();
    if (::mkdir(path.c_str(), 0700) == 0) created = true;
    else if (errno != EEXIST) return osError("mkdir", path, errno);
  } else if (errno != EEXIST) {
    return osError("mkdir", path, errno);
  }

  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool replaced = false;
  if (!dir.valid() && (errno == ELOOP || errno == ENOTDIR) && !created && inPlace == InPlaceOfFolder::MoveAside) {
    // Whoever put it there could have done so before the agent came: it is not refused, which
    // would stop every installation, but moved out of the way as it is.
    if (auto st = moveAside(path); !st.ok()) return st.error();
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST)
        return Error(path + " was made again by someone else while it was being replaced; refusing to use it");
      return osError("mkdir", path, errno);
    }
    replaced = true;
    dir.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!dir.valid()) return notAFolder(path, errno);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return osError("stat", path, errno);

  FolderFinding finding = replaced ? FolderFinding::Replaced : created ? FolderFinding::Created : FolderFinding::Kept;
  if (st.st_uid != ::geteuid()) {
    if (::fchown(dir.get(), ::geteuid(), ::getegid()) != 0) return osError("chown", path, errno);
    if (!created) finding = FolderFinding::OwnerReplaced;
  }
  // After a change of owner too: chown may clear set-id bits but keeps the others.
  if (::fstat(dir.get(), &st) != 0) return osError("stat", path, errno);
  if ((st.st_mode & 07777) != mode) {
    if (::fchmod(dir.get(), mode) != 0) return osError("chmod", path, errno);
    if (finding == FolderFinding::Kept) finding = FolderFinding::Repaired;
  }
  return finding;
}

Status applyPrivateFileRights(const std::string& path) {
  // Non-blocking, so that a FIFO put in its place cannot hold the open.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP) return Error(path + " is a link; refusing to use it");
    return osError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error(path + " is not a regular file; refusing to use it");
  if (st.st_nlink != 1) return Error(path + " has other names (hard links); refusing to use it");
  if (st.st_uid != ::geteuid() && ::fchown(file.get(), ::geteuid(), ::getegid()) != 0)
    return osError("chown", path, errno);
  if (::fchmod(file.get(), 0600) != 0) return osError("chmod", path, errno);
  return ok();
}

}  // namespace nimbrel::platform
