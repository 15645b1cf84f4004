#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>

#include "build_settings.h"

namespace nimbrel {

inline constexpr const char* kProductVersion = build::kVersion;

/// The build number as decimal text ("77"). It lives in an object file of its own
/// (build_number.cpp, made from the cache variable), so that a second build of the program
/// with another number links against the same libraries.
const char* buildNumber();

/// The build number as a whole number; 0 when the text is not one.
inline int64_t buildNumberValue() {
  const char* text = buildNumber();
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  return (*text && end && *end == '\0') ? n : 0;
}

/// "1.0.1 (build 77)" with the default settings.
inline std::string versionText() { return std::string(kProductVersion) + " (build " + buildNumber() + ")"; }

}  // namespace nimbrel
