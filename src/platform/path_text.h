#pragma once
// Paths as text: joined, taken apart, never looked up on disk. The separator is the
// platform's; the file system itself is in files.h.
#include <string>

namespace nimbrel::platform {

/// The platform's path separator ('\\' on Windows, '/' elsewhere).
char pathSeparator();
/// Joins path pieces with the platform's separator.
std::string joinPath(const std::string& a, const std::string& b);
/// Everything before the last separator ("." when there is none). Windows accepts '/' too.
std::string dirName(const std::string& path);
/// The last element of a path.
std::string baseName(const std::string& path);

}  // namespace nimbrel::platform
