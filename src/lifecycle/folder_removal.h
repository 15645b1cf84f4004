#pragma once
// Deleting the program's folder after the program has ended: a program cannot delete the
// folder it runs from, so a detached command interpreter waits about three seconds first.
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// The characters that cmd.exe reads as syntax even inside quotes or around them.
inline constexpr const char kCmdMetacharacters[] = "()%!^\"<>&|";

/// True when `text` holds one of kCmdMetacharacters.
bool holdsCmdMetacharacter(const std::string& text);

/// The arguments of `cmd` that delete `folder` with everything in it after about three seconds.
std::vector<std::string> delayedRemovalArgs(const std::string& folder);

/// Starts the delayed removal of `folder` and returns at once. Refused, with a message that
/// says so, when the path holds a character that cmd.exe would read as syntax: the path goes
/// into a cmd line, and such a path could run something else or delete another folder.
Status scheduleFolderRemoval(const std::string& folder);

/// The running program's folder when its name is "Nimbrel" in any letter case; empty otherwise.
std::string ownNimbrelFolder();

/// %ProgramFiles%\Nimbrel ("C:\Program Files" when ProgramFiles is empty).
std::string installedProgramFolder();

/// True when NIMBREL_SKIP_ELEVATE holds a value: an unattended run deletes no folder.
bool unattended();

}  // namespace nimbrel
