#pragma once
// The one conversion of a Win32 error code into an Error: the same kinds whatever call failed.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// The message of a Win32 error code, lower-cased first letter, without the trailing period and line end.
std::string win32ErrorText(unsigned long code);
/// A missing file and a missing folder on its way are both NotFound, as ENOENT is on POSIX.
ErrorKind win32ErrorKind(unsigned long code);
/// "what: text of the code", of the code's kind.
Error win32Error(const std::string& what, unsigned long code);
/// "op path: text of the code", of the code's kind.
Error win32Error(const std::string& op, const std::string& path, unsigned long code);

}  // namespace nimbrel::platform
