#pragma once
// Files in folders that other accounts can write (replies, the data folder, the log's folder).
// Anyone there can plant links, junctions, hard links, FIFOs or huge sparse files under the
// names the agent uses, so these files are never opened by path string alone:
//  - the folder is opened without following a link or reparse point and must be a directory;
//  - a file is opened inside that folder without following links, and must be a regular
//    file on disk with exactly one link (a hard link would let a write or delete land on a
//    file elsewhere);
//  - reads have a size limit, opens never wait (a FIFO is refused, not waited on);
//  - delete and rename go through the handle that was checked.
// Only plain names are accepted (no separators, no ".", "..", streams or device paths).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

class UserFolder;

/// An open file that passed the checks. Not thread-safe; movable.
class UserFile {
 public:
  UserFile() = default;  ///< no file; only for Result<UserFile>
  UserFile(UserFile&&) noexcept;
  UserFile& operator=(UserFile&&) noexcept;
  ~UserFile();

  const std::string& name() const { return name_; }
  /// The size in bytes now (0 when it cannot be read).
  uint64_t size() const;
  /// The whole content; a file larger than `limit` bytes is an error (nothing is returned).
  Result<std::string> read(uint64_t limit) const;
  /// At most the last `limit` bytes.
  Result<std::string> readTail(uint64_t limit) const;
  /// Size and modification time (Unix seconds) of the open file itself.
  struct Facts {
    uint64_t size = 0;
    int64_t modifiedUnix = 0;
  };
  Result<Facts> facts() const;
  /// The logon sessions of the file's owner (for a message meant for that person alone); empty
  /// when the owner is not signed in. An error when it cannot be told: on a system without
  /// such sessions, or when the owner is no user account (a group, an unknown account).
  Result<std::vector<uint32_t>> ownerSessions() const;
  /// Hands the content from the start to `sink` piece by piece, so large files need no copy
  /// in memory. More than `limit` bytes is an error (the file grew since it was measured).
  Status stream(uint64_t limit, const std::function<void(const char*, size_t)>& sink) const;
  /// Truncates and writes the bytes from the start (in place: the file keeps its rights).
  Status overwrite(const std::string& data);
  /// Appends at the end.
  Status append(const std::string& data);
  /// Flushes the content to the disk.
  Status flush();
  /// Deletes this file (not whatever now has its name). On Windows the name goes when the
  /// file is closed.
  Status remove();
  /// Renames this file inside its folder, replacing an entry called `newName`.
  Status renameTo(const std::string& newName);
  /// Moves this file (the one opened, never whatever has its name by now) into `target`
  /// under `newName`, which must not exist yet. Fails across volumes; the caller copies then.
  Status moveTo(const UserFolder& target, const std::string& newName);

 private:
  friend class UserFolder;
  UserFile(intptr_t native, std::string name, std::string folderPath, intptr_t folder);
  /// Closes what this object owns: the file, and on POSIX its own descriptor of the folder.
  void closeOwned() noexcept;
  intptr_t native_ = -1;
  std::string name_;
  std::string folderPath_;
  intptr_t folder_ = -1;  ///< POSIX: its own descriptor of the folder (for renames); Windows: unused
};

/// An open folder that passed the checks. Movable; the files opened from it stay usable
/// after it is gone.
class UserFolder {
 public:
  /// Opens `path`; refuses a link, junction or anything that is not a directory.
  static Result<UserFolder> open(const std::string& path);
  UserFolder() = default;  ///< no folder; only for Result<UserFolder>
  UserFolder(UserFolder&&) noexcept;
  UserFolder& operator=(UserFolder&&) noexcept;
  ~UserFolder();

  const std::string& path() const { return path_; }

  /// What an entry looked like when the folder was listed. Only a hint for which open to try:
  /// the open itself checks again, so an entry swapped since is refused there.
  enum class EntryKind { File, Folder, Other };  ///< Other: links, junctions, devices, pipes
  struct Entry {
    std::string name;
    EntryKind kind = EntryKind::Other;
  };
  struct Listing {
    std::vector<Entry> entries;  ///< in name order
    size_t skipped = 0;          ///< entries whose names cannot be used safely (e.g. not valid Unicode)
  };
  /// The entries of the folder, "." and ".." left out.
  Result<Listing> list() const;
  /// Opens the folder `name` inside this one; refuses a link, junction or anything else.
  Result<UserFolder> openFolder(const std::string& name) const;

  /// Opens an existing file for reading (and for delete or rename). A link, a folder, a FIFO
  /// or device, or a file with more than one link is refused with an error that says which.
  Result<UserFile> openForReading(const std::string& name) const;
  struct WriteNote {
    bool created = false;         ///< the file did not exist (or was replaced) and was made new
    std::string replacedBecause;  ///< why an existing entry was removed first; empty if none was
  };
  /// Opens `name` for writing, creating it with `mode` (POSIX permission bits) when missing.
  /// An existing entry that fails the checks (or belongs to another account than this
  /// process's, SYSTEM or, on Windows, the Administrators) is
  /// never written through: it is removed, the entry itself and never what it points to, and
  /// a new file is created exclusively in its place; `note` then says why.
  Result<UserFile> openForWriting(const std::string& name, unsigned mode, WriteNote* note = nullptr) const;
  /// Creates a new file exclusively, with `mode`, under an unpredictable name made from `finalName`.
  Result<UserFile> createTemporary(const std::string& finalName, unsigned mode) const;
  /// Removes the entry itself (a link, not its target); refuses a real folder.
  Status removeEntry(const std::string& name) const;

 private:
  friend class UserFile;
  UserFolder(intptr_t native, std::string path, std::string resolved)
      : native_(native), path_(std::move(path)), resolved_(std::move(resolved)) {}
  void closeOwned() noexcept;
  intptr_t native_ = -1;
  std::string path_;
  std::string resolved_;  ///< Windows: the folder's final path, so files are opened where it really is
};

/// True for a name that may be opened inside a folder: not empty, not "." or "..", no path
/// separator, no NUL, and on Windows no ':' (streams, drives).
bool isPlainFileName(const std::string& name);

}  // namespace nimbrel::platform
