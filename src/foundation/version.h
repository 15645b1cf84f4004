#pragma once
#include <string>

#include "build_settings.h"

namespace nimbrel {

inline constexpr const char* kProductVersion = "1.0.1";

/// "1.0.1 (build 77)".
inline std::string versionText() { return std::string(kProductVersion) + " (build " + build::kBuildNumber + ")"; }

}  // namespace nimbrel
