/*
 * Reads and writes files in two steps: the folder is opened first, then the file by its base name
 * through that folder object. Folder errors gain the full path; file errors are passed on
 * unchanged.
 */
#include "foundation/user_files.h"

#include "foundation/log.h"
#include "platform/path_text.h"
#include "platform/user_file.h"

namespace nimbrel {

Result<std::string> readUserFile(const std::string& path, uint64_t limit) {
  auto folder = platform::UserFolder::open(platform::dirName(path));
  if (!folder.ok()) return wrap(path, folder.error());  // the file's name says what was wanted
  auto file = folder.value.openForReading(platform::baseName(path));
  if (!file.ok()) return file.error();
  return file.value.read(limit);
}

Status writeUserFile(const std::string& path, const std::string& data, unsigned mode, WriteMode how, bool* created) {
  auto folder = platform::UserFolder::open(platform::dirName(path));
  if (!folder.ok()) return wrap(path, folder.error());
  platform::UserFolder::WriteNote note;
  auto file = folder.value.openForWriting(platform::baseName(path), mode, &note);
  // Logged before the open is checked, so a removal is on record even when opening then fails.
  if (!note.replacedBecause.empty()) logLine("removed " + path + " before writing it: it " + note.replacedBecause);
  if (!file.ok()) return file.error();
  // Set before the data is written; a failed open leaves it untouched.
  if (created) *created = note.created;
  return how == WriteMode::Append ? file.value.append(data) : file.value.overwrite(data);
}

}  // namespace nimbrel
