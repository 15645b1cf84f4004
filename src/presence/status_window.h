#pragma once
// The console window behind the Start-menu shortcut "Nimbrel status".
#include <string>

#include "base/status.h"
#include "foundation/output.h"

namespace nimbrel {

/// What the window shows before its Enter prompt: a heading, the status icon's long status
/// text and a line end.
std::string statusWindowText();

/// Command `status-window`: prints statusWindowText(), then waits for Enter whatever
/// NIMBREL_SKIP_ELEVATE says (a person opened the window to read it). Never fails, so the
/// window always ends with exit status 0.
Status cmdStatusWindow(const Output& io);

}  // namespace nimbrel
