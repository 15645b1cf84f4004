#pragma once
// The one conversion of an errno value into an Error: the same kinds whatever call failed.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// The system's text for an errno value.
std::string errnoText(int err);
/// A missing file, or a missing folder on its way, is NotFound, as on Windows.
ErrorKind errnoKind(int err);
/// "what: text of err", of err's kind.
Error errnoError(const std::string& what, int err);
/// "op path: text of err", of err's kind.
Error errnoError(const std::string& op, const std::string& path, int err);

}  // namespace nimbrel::platform
