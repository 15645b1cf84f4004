#pragma once
// The rule of checkProgramPlace for one descriptor, apart from the file system that holds it.
#include <windows.h>

#include <string>

#include "base/status.h"

namespace nimbrel::platform {

enum class ProgramPlacePart { Program, ProgramFolder, FolderAbove };

/// Ok when the owner of `sd` is SYSTEM, the administrators or TrustedInstaller and its entry
/// list gives nobody else a right that changes `part` (see checkProgramPlace). Entries that
/// only pass down to new objects (inherit-only) do not apply to this one and are not counted.
Status judgeProgramPlace(PSECURITY_DESCRIPTOR sd, ProgramPlacePart part, const std::string& path);

}  // namespace nimbrel::platform
