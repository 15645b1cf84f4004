#pragma once
#include <string>

#include "build_settings.h"

namespace nimbrel {

inline constexpr const char* kProductVersion = build::kVersion;

/// "1.0.1 (build 77)" with the default settings.
inline std::string versionText() { return std::string(kProductVersion) + " (build " + build::kBuildNumber + ")"; }

}  // namespace nimbrel
