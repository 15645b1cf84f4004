#include "update/old_files.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/stale_temporaries.h"
#include "update/self_update.h"
#include "update/update_files.h"

namespace nimbrel {

void sweepOld() {
  auto program = updateProgramPath();
  if (!program.ok()) return;
  // Each removal may fail while a previous build still waits on its file; it goes next time.
  platform::removeFile(program.value + names::kOldSuffix).ignore();
  const std::string folder = platform::dirName(program.value);
  const std::string prefix = platform::baseName(program.value) + names::kOldSuffix + "-";
  auto names = platform::listDir(folder);
  // Downloads cut short by a crash leave files of their own names beside the program.
  platform::sweepStaleTemporaries(program.value + names::kNewSuffix);
  if (!names.ok()) return;
  for (const auto& name : names.value) {
    if (name.compare(0, prefix.size(), prefix) == 0) platform::removeFile(platform::joinPath(folder, name)).ignore();
  }
}

}  // namespace nimbrel
