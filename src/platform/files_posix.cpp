/*
 * Does file work by path with POSIX calls and reports failures through osError, which names the
 * call and the path. Reads and writes hold their descriptor in a UniqueFd, so early returns close
 * it too. replaceFileAtomically writes a temporary file beside the target, flushes it and renames
 * it into place; writeFile and appendFile change the target directly, so a failure can leave part
 * of the data there.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/fd_posix.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/stale_temporaries.h"
#include "platform/temp_name.h"

namespace nimbrel::platform {

std::optional<FileInfo> fileInfo(const std::string& path) {
  struct stat st {};
  // stat follows links: a link reports the facts of its target, and a dangling link counts as not
  // existing.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  info.modifiedUnix = static_cast<int64_t>(st.st_mtime);
  info.mode = st.st_mode & 07777;
  info.isDirectory = S_ISDIR(st.st_mode);
  return info;
}

bool fileExists(const std::string& path) { return fileInfo(path).has_value(); }

Result<std::string> readFile(const std::string& path, bool* missing, uint64_t limit) {
  if (missing) *missing = false;
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f.valid()) {
    if (missing && errnoKind(errno) == ErrorKind::NotFound) *missing = true;
    return osError("open", path, errno);
  }
  std::string out;
  // Sized once up front: growing by doubling touches fresh memory again and again, which
  // costs more than the read itself for a large hosts file.
  struct stat st {};
  if (::fstat(f.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(st.st_size, limit)));
  char buf[65536];
  // A file longer than the limit is cut there without an error. With a limit of 70000, a full
  // first read takes 65536 bytes and the next asks for 4464.
  while (out.size() < limit) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - out.size()));
    ssize_t n = ::read(f.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status writeFile(const std::string& path, const std::string& data, unsigned mode) {
  UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!f.valid()) return osError("open", path, errno);
  return writeAll(f.get(), data, path);
}

Status appendFile(const std::string& path, const std::string& data, unsigned mode) {
  // O_APPEND puts each write at the file's current end, even when another process has appended
  // since the open.
  UniqueFd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
  if (!f.valid()) return osError("open", path, errno);
  return writeAll(f.get(), data, path);
}

Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned mode, bool keepAttributes) {
  unsigned finalMode = mode;
  if (keepAttributes) {
    if (auto info = fileInfo(path)) finalMode = info->mode;
  }
  const std::string folder = dirName(path);
  // A folder that is a link is refused: whoever could plant it would choose where the file goes.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return osError("open", folder, errno);
  // An unpredictable name, created exclusively and never through a link: nobody can have put
  // a file or a link there first and so own (or redirect) what becomes the real file.
  std::string tmpName;
  int fd = -1;
  // Only a name that is already taken is worth another try, eight in all; other errors end the
  // loop at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmpName = temporaryNameFor(baseName(path));
    fd = ::openat(dir.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const std::string tmp = joinPath(folder, tmpName);
  if (fd < 0) return osError("open", tmp, errno);
  {
    UniqueFd f(fd);
    Status written = writeAll(f.get(), data, tmp);
    // The file was created with 0600, so it stays private while it fills. fchmod then sets the
    // exact mode, which the umask does not reduce. fsync must come before the rename, or a crash
    // could leave the real name on a file without its content.
    if (written.ok() && (::fchmod(f.get(), finalMode) != 0 || ::fsync(f.get()) != 0))
      written = osError("write", tmp, errno);
    if (!written.ok()) {
      ::unlinkat(dir.get(), tmpName.c_str(), 0);
      return written;
    }
  }
  // Both names are resolved inside the folder opened above, so the rename stays there even if the
  // folder's path has come to mean another one.
  if (::renameat(dir.get(), tmpName.c_str(), dir.get(), baseName(path).c_str()) != 0) {
    // Saved first, because unlinkat may overwrite errno.
    int e = errno;
    ::unlinkat(dir.get(), tmpName.c_str(), 0);
    return osError("rename", path, e);
  }
  // The new name survives a power cut only once the folder is on disk too.
  ::fsync(dir.get());
  sweepStaleTemporaries(path);
  return ok();
}

Status renameFile(const std::string& from, const std::string& to) {
  // rename works only within one file system; across two it fails with EXDEV and `from` stays
  // where it is.
  if (::rename(from.c_str(), to.c_str()) != 0) return osError("rename", from, errno);
  return ok();
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return osError("remove", path, errno);
  return ok();
}

Status removeEmptyDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return osError("remove", path, errno);
  return ok();
}

Status makeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return ok();
  if (auto info = fileInfo(path)) {
    if (info->isDirectory) return ok();
    return Error("mkdir " + path + ": not a directory");
  }
  std::string parent = dirName(path);
  // The recursion ends at an ancestor that exists, or at "." or "/". For "a/b/c" with only "a"
  // present, "a/b" is made first, then "a/b/c".
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = makeDirs(parent, mode); !err.ok()) return err;
  }
  // EEXIST counts as success, since another process may have made the folder after the check
  // above.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return osError("mkdir", path, errno);
  return ok();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return osError("open", path, errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Status setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return osError("chmod", path, errno);
  return ok();
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

Result<std::string> ownProgramPath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return osError("readlink", "/proc/self/exe", errno);
  // readlink adds no terminating null, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace nimbrel::platform
