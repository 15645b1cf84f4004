/*
 * Joins and splits Windows paths purely as text, taking both slashes as separators and adding a
 * backslash where one is missing.
 */
#include "platform/path_text.h"

namespace nimbrel::platform {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

}  // namespace

char pathSeparator() { return '\\'; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (isSep(a.back())) return a + b;
  return a + "\\" + b;
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  if (pos == std::string::npos) return ".";
  if (pos == 0) return path.substr(0, 1);
  // A drive root keeps its separator: C:\a.txt gives C:\, because C: alone means the current
  // folder on that drive.
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace nimbrel::platform
