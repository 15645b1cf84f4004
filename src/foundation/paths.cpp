/*
 * Works out where the configuration, status and hosts files live. The environment is read again on
 * each call; the one thing remembered is chosenConfigPath, guarded by pathMutex, and while it is
 * empty the default path applies.
 */
#include "foundation/paths.h"

#include <mutex>

#include "foundation/switches.h"
#include "platform/env.h"
#include "platform/path_text.h"

namespace nimbrel {
namespace {

std::mutex pathMutex;  // a leaf (lock order: base/process_wide.h)
std::string chosenConfigPath;

std::string programData() {
  std::string pd = platform::getEnv("ProgramData");
  return pd.empty() ? "C:\\ProgramData" : pd;
}

}  // namespace

// The override names the whole file, not its folder.
std::string defaultConfigPath() {
  std::string overridePath = platform::getEnv(switches::kConfig);
  if (!overridePath.empty()) return overridePath;
  return platform::joinPath(platform::joinPath(programData(), names::kFolder), names::kStateFile);
}

std::string configPath() {
  std::lock_guard<std::mutex> lock(pathMutex);
  return chosenConfigPath.empty() ? defaultConfigPath() : chosenConfigPath;
}

void setConfigPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(pathMutex);
  chosenConfigPath = path;
}

// Follows a path given to setConfigPath, while dataDir heeds only the environment override and
// statusDir neither. configPath takes pathMutex itself, so it must not be called with that lock
// held.
std::string stateDir() { return platform::dirName(configPath()); }

std::string dataDir() { return platform::dirName(defaultConfigPath()); }

std::string statusDir() { return platform::joinPath(programData(), names::kFolder); }

std::string hostsPath() {
  std::string overridePath = switches::hostsOverride();
  if (!overridePath.empty()) return overridePath;
  std::string root = platform::getEnv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  std::string path = root;
  for (const char* part : {"System32", "drivers", "etc", "hosts"}) path = platform::joinPath(path, part);
  return path;
}

// Only the exact value "1" counts; "true" leaves dry-run mode off.
bool dryRun() { return platform::getEnv(switches::kDryRun) == "1"; }

}  // namespace nimbrel
