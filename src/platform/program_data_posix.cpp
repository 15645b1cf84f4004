/*
 * Takes the folder from the environment at each call; an empty value gives NotFound, not an empty
 * path.
 */
#include "platform/env.h"
#include "platform/program_data.h"

namespace nimbrel::platform {

Result<std::string> programDataFolder() {
  std::string folder = getEnv("ProgramData");
  if (folder.empty()) return Error("ProgramData is not set", ErrorKind::NotFound);
  return folder;
}

}  // namespace nimbrel::platform
