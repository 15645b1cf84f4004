#include "foundation/log.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"

namespace nimbrel {
namespace {

std::mutex logMutex;  // a leaf (lock order: protection/protection_state.h)
std::string logFile;  // empty: the error stream

}  // namespace

void logLine(const std::string& message) {
  std::string line = platform::localLogStamp(platform::clock().nowUnixSeconds()) + " " + message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex);
  if (!logFile.empty() && platform::appendFile(logFile, line, 0600).ok()) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool logToFile(const std::string& path) {
  if (!platform::appendFile(path, "", 0600).ok()) return false;
  std::lock_guard<std::mutex> lock(logMutex);
  logFile = path;
  return true;
}

}  // namespace nimbrel
