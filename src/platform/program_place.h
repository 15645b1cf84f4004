#pragma once
// Whether a program stands where only the computer's administrators can change it. A SYSTEM
// task that runs a program from anywhere else hands SYSTEM to whoever can replace the file.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// Ok when `programPath` is a regular file (no link or reparse point on the way) that, with its
/// folder and every folder above it up to the root, is owned by SYSTEM, the administrators or
/// TrustedInstaller, and nobody else may change it: the file and its folder may not be written,
/// renamed, given other rights or (the folder) get new entries; a folder above may not be
/// renamed, lose an entry or get other rights (new entries there are harmless, as in C:\).
/// On the development host: owned by root and not writable by group or others, where a folder
/// above may be writable when it is sticky (as /tmp), which keeps others' hands off root's
/// entries. Refused (ErrorKind::Refused) naming the first place that fails.
Status checkProgramPlace(const std::string& programPath);

}  // namespace nimbrel::platform
