#include "lifecycle/folder_removal.h"

#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/switches.h"
#include "foundation/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_folder.h"

namespace nimbrel {

bool holdsCmdMetacharacter(const std::string& text) {
  return text.find_first_of(kCmdMetacharacters) != std::string::npos;
}

std::vector<std::string> delayedRemovalArgs(const std::string& folder) {
  return {"/c", "start", "", "/b", "cmd", "/c", "ping -n 4 127.0.0.1 >nul & rmdir /s /q \"" + folder + "\""};
}

Status scheduleFolderRemoval(const std::string& folder) {
  if (holdsCmdMetacharacter(folder)) {
    return Error("the folder " + folder +
                 " was not deleted: its path holds one of the characters ( ) % ! ^ \" < > & | that the "
                 "command interpreter would not take as part of a path; delete the folder by hand");
  }
  // cmd reads its own command line, not the C runtime's quoting, and runs in the system folder:
  // there the inner "cmd" is the system's own, and no process keeps the folder in use.
  platform::ProcessOptions options;
  options.cmdQuoting = true;
  return toolRunner().startDetachedTool(tools::kCmd, delayedRemovalArgs(folder), options);
}

std::string ownNimbrelFolder() {
  auto program = platform::ownProgramPath();
  if (!program.ok() || program.value.empty()) return {};
  const std::string folder = platform::dirName(program.value);
  return toLower(platform::baseName(folder)) == toLower(names::kFolder) ? folder : std::string();
}

std::string installedProgramFolder() {
  std::string programFiles = platform::getEnv("ProgramFiles");
  if (programFiles.empty()) programFiles = "C:\\Program Files";
  return platform::joinPath(programFiles, names::kFolder);
}

bool unattended() { return switches::skipElevate(); }

}  // namespace nimbrel
