#include "foundation/log.h"

#include <cstdio>
#include <mutex>

#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/user_file.h"

namespace nimbrel {
namespace {

std::mutex logMutex;  // a leaf (lock order: base/process_wide.h)
std::string logFile;  // empty: the error stream

std::string stamped(const std::string& message) {
  std::string line = platform::localLogStamp(platform::clock().nowUnixSeconds()) + " " + message;
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

// The log's folder may be one that others can write: each line goes through the checked
// handle, so a link or FIFO planted as agent.log is removed, never written through or waited on.
bool appendToLogFile(const std::string& path, const std::string& line) {
  auto folder = platform::UserFolder::open(platform::dirName(path));
  if (!folder.ok()) return false;
  platform::UserFolder::WriteNote note;
  auto file = folder.value.openForWriting(platform::baseName(path), 0600, &note);
  if (!file.ok()) return false;
  std::string text = line;
  if (!note.replacedBecause.empty())
    text = stamped("removed " + path + " before writing it: it " + note.replacedBecause) + text;
  return file.value.append(text).ok();
}

}  // namespace

void logLine(const std::string& message) {
  const std::string line = stamped(message);
  std::lock_guard<std::mutex> lock(logMutex);
  if (!logFile.empty() && appendToLogFile(logFile, line)) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool logToFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (!appendToLogFile(path, "")) return false;
  logFile = path;
  return true;
}

}  // namespace nimbrel
