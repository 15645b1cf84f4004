#pragma once
// File system access. Paths are UTF-8 text joined with the platform's separator (path_text.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

struct FileInfo {
  uint64_t size = 0;
  int64_t modifiedUnix = 0;  ///< modification time, Unix seconds
  unsigned mode = 0;         ///< POSIX permission bits; 0 on Windows
  bool isDirectory = false;
};
/// Facts about a path; nothing when it does not exist or cannot be examined.
std::optional<FileInfo> fileInfo(const std::string& path);
bool fileExists(const std::string& path);

/// Reads a whole file, at most `limit` bytes. `missing` (optional) reports a file that does not exist.
Result<std::string> readFile(const std::string& path, bool* missing = nullptr, uint64_t limit = UINT64_MAX);

/// Creates or truncates the file and writes the bytes in place (mode applies only on creation).
Status writeFile(const std::string& path, const std::string& data, unsigned mode = 0644);
/// Appends, creating the file when missing.
Status appendFile(const std::string& path, const std::string& data, unsigned mode = 0600);
/// Writes to a temporary file in the same folder, flushes it to disk and renames it over `path`,
/// so a reader (or a crash) sees either the old or the new content, never a part.
/// With keepAttributes the new file takes over the old file's permissions (POSIX mode; on
/// Windows ReplaceFileW keeps the security descriptor); `mode` applies when there was no file.
Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned mode, bool keepAttributes);
/// Renames, replacing an existing target in one step.
Status renameFile(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
/// Removes a folder only when it is empty; a link in its place is removed itself, never followed.
Status removeEmptyDir(const std::string& path);
/// Creates a folder and its missing parents.
Status makeDirs(const std::string& path, unsigned mode = 0700);
/// Names (not paths) of the entries of a folder, sorted by name.
Result<std::vector<std::string>> listDir(const std::string& path);
/// Changes POSIX permission bits; does nothing on Windows.
Status setMode(const std::string& path, unsigned mode);

/// The system's temporary folder.
std::string tempDir();
/// Full path of the running program.
Result<std::string> ownProgramPath();

}  // namespace nimbrel::platform
