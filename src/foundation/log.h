#pragma once
// The process log: one line per call, prefixed with the local date and time
// ("2026/03/01 08:15:00 "). It goes to the error stream until a log file is opened.
#include <string>

namespace nimbrel {

void logLine(const std::string& message);
/// Sends all further lines to the file (appending); false when it cannot be opened.
bool logToFile(const std::string& path);

}  // namespace nimbrel
