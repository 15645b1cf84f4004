/*
 * Walks from the program's file up to the root and stops at the first entry that breaks the
 * ownership or write rule. checkProgramPlace() gives each entry its role, and checkOne() judges it
 * by that role. lstat is used so that a link is seen itself, not its target.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/fd_posix.h"
#include "platform/path_text.h"
#include "platform/program_place.h"

namespace nimbrel::platform {
namespace {

enum class Place { Program, ProgramFolder, FolderAbove };

Status checkOne(const std::string& path, Place place) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return osError("examine", path, errno);
  if (S_ISLNK(st.st_mode)) return Error(path + " is a link", ErrorKind::Refused);
  if (place == Place::Program ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))
    return Error(path + (place == Place::Program ? " is not a regular file" : " is not a folder"), ErrorKind::Refused);
  if (st.st_uid != 0) return Error(path + " is not owned by root", ErrorKind::Refused);
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a sticky folder only root, the folder's owner, may rename or remove root's entries.
  const bool stickyAbove = place == Place::FolderAbove && (st.st_mode & S_ISVTX);
  // A folder with mode 1777 passes above the program's folder, but is refused as the program's own
  // folder, where new entries matter too.
  if (othersWrite && !stickyAbove) return Error(path + " can be written by group or others", ErrorKind::Refused);
  return ok();
}

}  // namespace

Status checkProgramPlace(const std::string& programPath) {
  if (programPath.empty() || programPath[0] != '/') return Error("not a full path: " + programPath, ErrorKind::Refused);
  if (auto st = checkOne(programPath, Place::Program); !st.ok()) return st;
  std::string folder = dirName(programPath);
  // For /opt/a/b, /opt/a is judged as ProgramFolder, then /opt and / as FolderAbove; the root is
  // checked before the walk ends.
  for (Place place = Place::ProgramFolder;; place = Place::FolderAbove) {
    if (auto st = checkOne(folder, place); !st.ok()) return st;
    if (folder == "/") return ok();
    folder = dirName(folder);
  }
}

}  // namespace nimbrel::platform
