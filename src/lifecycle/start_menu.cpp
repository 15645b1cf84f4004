#include "lifecycle/start_menu.h"

#include "base/names.h"
#include "foundation/powershell_text.h"
#include "foundation/runner.h"
#include "foundation/switches.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel {

std::string startMenuLink() {
  std::string path = platform::getEnv("ProgramData");
  if (path.empty()) path = "C:\\ProgramData";
  for (const char* piece : {"Microsoft", "Windows", "Start Menu", "Programs", names::kStartMenuLink})
    path = platform::joinPath(path, piece);
  return path;
}

std::string shortcutScript(const std::string& linkPath, const std::string& programPath) {
  // Both paths sit inside single-quoted strings: no quote character in them may end one.
  return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + powerShellQuoted(linkPath) +
         "');$s.TargetPath='" + powerShellQuoted(programPath) +
         "';$s.Arguments='status-window';$s.Description='Nimbrel protection status';$s.Save()";
}

void ensureStartMenu() {
  if (switches::skipElevate()) return;
  // An existing shortcut is left alone, wherever it points.
  if (platform::fileExists(startMenuLink())) return;
  auto program = platform::ownProgramPath();
  if (!program.ok()) return;
  runTool(tools::kPowerShell, {"-NoProfile", "-Command", shortcutScript(startMenuLink(), program.value)},
          kPowerShellTimeLimit)
      .status.ignore();  // the shortcut is a convenience; the next start tries again
}

}  // namespace nimbrel
