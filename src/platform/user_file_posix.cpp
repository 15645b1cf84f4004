#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/fd_posix.h"
#include "platform/temp_name.h"
#include "platform/user_file.h"

namespace nimbrel::platform {
namespace {

constexpr int kCreateAttempts = 8;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

/// Why a file must not be used; empty when it may.
std::string refusalOf(const struct stat& st, bool mustBeOurs) {
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links";
  if (mustBeOurs && st.st_uid != ::geteuid()) return "belongs to another account";
  return {};
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The descriptors the shared classes keep as numbers end in the one owner.
void closeFd(intptr_t fd) { UniqueFd(static_cast<int>(fd)).reset(); }

Status readAt(int fd, uint64_t offset, uint64_t count, std::string& out, const std::string& path) {
  out.reserve(static_cast<size_t>(count));
  char buf[65536];
  while (out.size() < count) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, count - out.size()));
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset + out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace

bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// ---- UserFile ----

void UserFile::closeOwned() noexcept {
  closeFd(native_);
  closeFd(folder_);
}

uint64_t UserFile::size() const {
  struct stat st {};
  return ::fstat(static_cast<int>(native_), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

Result<std::string> UserFile::read(uint64_t limit) const {
  const std::string path = joined(folderPath_, name_);
  struct stat st {};
  if (::fstat(static_cast<int>(native_), &st) != 0) return osError("read", path, errno);
  if (static_cast<uint64_t>(st.st_size) > limit)
    return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  std::string out;
  // One byte more than allowed tells a file that grew after the size was taken.
  if (auto st2 = readAt(static_cast<int>(native_), 0, limit + 1, out, path); !st2.ok()) return st2.error();
  if (out.size() > limit) return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
  return out;
}

Result<std::string> UserFile::readTail(uint64_t limit) const {
  const std::string path = joined(folderPath_, name_);
  struct stat st {};
  if (::fstat(static_cast<int>(native_), &st) != 0) return osError("read", path, errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string out;
  if (auto s = readAt(static_cast<int>(native_), size > limit ? size - limit : 0, limit, out, path); !s.ok())
    return s.error();
  return out;
}

Status UserFile::overwrite(const std::string& data) {
  const std::string path = joined(folderPath_, name_);
  const int fd = static_cast<int>(native_);
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return osError("write", path, errno);
  return writeAll(fd, data, path);
}

Status UserFile::append(const std::string& data) {
  const int fd = static_cast<int>(native_);
  // O_APPEND makes each write land at the end even when another process appends too.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0)
    return osError("write", joined(folderPath_, name_), errno);
  return writeAll(fd, data, joined(folderPath_, name_));
}

Status UserFile::flush() {
  if (::fsync(static_cast<int>(native_)) != 0) return osError("flush", joined(folderPath_, name_), errno);
  return ok();
}

namespace {
// The name must still lead to the file that was checked: a user may have swapped it since.
Status stillNamed(int folder, int fd, const std::string& name, const std::string& path) {
  struct stat byName {
  }, byHandle{};
  if (::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0) return osError("stat", path, errno);
  if (::fstat(fd, &byHandle) != 0) return osError("stat", path, errno);
  if (!sameFile(byName, byHandle)) return Error(path + ": changed since it was opened");
  return ok();
}
}  // namespace

Status UserFile::remove() {
  const std::string path = joined(folderPath_, name_);
  if (auto s = stillNamed(static_cast<int>(folder_), static_cast<int>(native_), name_, path); !s.ok()) return s;
  if (::unlinkat(static_cast<int>(folder_), name_.c_str(), 0) != 0) return osError("remove", path, errno);
  return ok();
}

Status UserFile::renameTo(const std::string& newName) {
  const std::string path = joined(folderPath_, name_);
  if (!isPlainFileName(newName)) return Error("rename " + path + ": not a plain file name: " + newName);
  if (auto s = stillNamed(static_cast<int>(folder_), static_cast<int>(native_), name_, path); !s.ok()) return s;
  if (::renameat(static_cast<int>(folder_), name_.c_str(), static_cast<int>(folder_), newName.c_str()) != 0)
    return osError("rename", path, errno);
  name_ = newName;
  // The rename itself survives a power cut only once the folder is on disk.
  ::fsync(static_cast<int>(folder_));
  return ok();
}

// ---- UserFolder ----

Result<UserFolder> UserFolder::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A link to a folder fails as "not a directory": say what it really is.
    struct stat st {};
    if (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    return osError("open", path, err);
  }
  return UserFolder(fd, path, path);
}

void UserFolder::closeOwned() noexcept { closeFd(native_); }

Result<UserFile> UserFolder::openForReading(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  const int folder = static_cast<int>(native_);
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return osError("open", path, errno);
  struct stat st {};
  std::string refusal = ::fstat(file.get(), &st) != 0 ? errnoText(errno) : refusalOf(st, false);
  int folderCopy = refusal.empty() ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
  if (refusal.empty() && folderCopy < 0) refusal = errnoText(errno);
  if (!refusal.empty()) return Error("open " + path + ": " + refusal);
  return UserFile(file.release(), name, path_, folderCopy);
}

Result<UserFile> UserFolder::openForWriting(const std::string& name, unsigned mode, WriteNote* note) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  const int folder = static_cast<int>(native_);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string refusal = refusalOf(st, true);
    if (S_ISDIR(st.st_mode)) return Error("open " + path + ": is a folder");
    if (!refusal.empty()) {
      if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return osError("remove", path, errno);
      if (note) note->replacedBecause = refusal;
    }
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool created = true;
  UniqueFd file(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, mode & 0777));
  if (!file.valid() && errno == EEXIST) {
    created = false;
    file.reset(::openat(folder, name.c_str(), flags));
  }
  if (!file.valid()) return osError("open", path, errno);
  const int fd = file.get();
  // Whatever was planted between the look and the open is caught here.
  std::string refusal = ::fstat(fd, &st) != 0 ? errnoText(errno) : refusalOf(st, true);
  if (refusal.empty() && created && ::fchmod(fd, mode & 07777) != 0) refusal = errnoText(errno);
  int folderCopy = refusal.empty() ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
  if (refusal.empty() && folderCopy < 0) refusal = errnoText(errno);
  if (!refusal.empty()) return Error("open " + path + ": " + refusal);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (note) note->created = created;
  return UserFile(file.release(), name, path_, folderCopy);
}

Result<UserFile> UserFolder::createTemporary(const std::string& finalName, unsigned mode) const {
  const int folder = static_cast<int>(native_);
  int err = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    const std::string name = temporaryNameFor(finalName);
    UniqueFd file(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    // The final rights from the first byte on, whatever the umask says.
    int folderCopy = ::fchmod(file.get(), mode & 07777) == 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
    if (folderCopy < 0) {
      err = errno;
      ::unlinkat(folder, name.c_str(), 0);
      break;
    }
    return UserFile(file.release(), name, path_, folderCopy);
  }
  return osError("create temporary file in", path_, err);
}

Status UserFolder::removeEntry(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("remove " + path + ": not a plain file name");
  // unlinkat without AT_REMOVEDIR removes a link itself and refuses a folder.
  if (::unlinkat(static_cast<int>(native_), name.c_str(), 0) != 0) return osError("remove", path, errno);
  return ok();
}

}  // namespace nimbrel::platform

// ---- walking and moving (the new-file check and quarantine) ----

namespace nimbrel::platform {

Result<UserFile::Facts> UserFile::facts() const {
  struct stat st {};
  if (::fstat(static_cast<int>(native_), &st) != 0) return osError("stat", joined(folderPath_, name_), errno);
  return Facts{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

Status UserFile::stream(uint64_t limit, const std::function<void(const char*, size_t)>& sink) const {
  const std::string path = joined(folderPath_, name_);
  const int fd = static_cast<int>(native_);
  std::vector<char> buf(1 << 20);
  uint64_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) return ok();
    offset += static_cast<uint64_t>(n);
    if (offset > limit) return Error("read " + path + ": larger than " + std::to_string(limit) + " bytes");
    sink(buf.data(), static_cast<size_t>(n));
  }
}

Status UserFile::moveTo(const UserFolder& target, const std::string& newName) {
  const std::string path = joined(folderPath_, name_);
  if (!isPlainFileName(newName)) return Error("move " + path + ": not a plain file name: " + newName);
  const int from = static_cast<int>(folder_), to = static_cast<int>(target.native_), fd = static_cast<int>(native_);
  if (auto s = stillNamed(from, fd, name_, path); !s.ok()) return s;
  // POSIX cannot rename through a descriptor, and the owner of the folder can swap the name
  // between the look above and the rename. So the rename is checked afterwards: an entry that
  // is not the file opened goes back where it was, under its own name.
  if (::renameat(from, name_.c_str(), to, newName.c_str()) != 0) return osError("move", path, errno);
  struct stat moved {
  }, mine{};
  if (::fstatat(to, newName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &mine) != 0 ||
      !sameFile(moved, mine)) {
    ::renameat(to, newName.c_str(), from, name_.c_str());
    return Error(path + ": changed since it was opened");
  }
  ::fsync(to);
  ::fsync(from);
  return ok();
}

Result<UserFolder::Listing> UserFolder::list() const {
  UniqueFd fd(::openat(static_cast<int>(native_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return osError("open", path_, errno);
  DIR* d = ::fdopendir(fd.get());
  if (!d) return osError("open", path_, errno);
  fd.release();  // the DIR stream owns it now
  Listing out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!isPlainFileName(n)) {
      ++out.skipped;
      continue;
    }
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    EntryKind kind = type == DT_REG ? EntryKind::File : type == DT_DIR ? EntryKind::Folder : EntryKind::Other;
    out.entries.push_back({std::move(n), kind});
  }
  ::closedir(d);
  std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

Result<UserFolder> UserFolder::openFolder(const std::string& name) const {
  const std::string path = joined(path_, name);
  if (!isPlainFileName(name)) return Error("open " + path + ": not a plain file name");
  int fd = ::openat(static_cast<int>(native_), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return osError("open", path, errno);
  return UserFolder(fd, path, path);
}

// The development host has no logon sessions to address: callers tell everyone.
Result<std::vector<uint32_t>> UserFile::ownerSessions() const {
  return Error("the owner's logon sessions are not known on this system", ErrorKind::NotFound);
}

}  // namespace nimbrel::platform
