#include "platform/env.h"
#include "platform/path_text.h"
#include "platform/system_folder.h"

namespace nimbrel::platform {

std::string systemFolder() {
  // A relative folder would find programs in the current folder; without SystemRoot the
  // development host has no system tools, and the root's "System32" names none.
  std::string root = getEnv("SystemRoot");
  if (root.empty() || root.front() != '/') root = "/";
  return joinPath(root, "System32");
}

std::string systemProgramPath(const std::string& location) { return joinPath(systemFolder(), location); }

}  // namespace nimbrel::platform
