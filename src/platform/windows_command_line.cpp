/*
 * Joins arguments with single spaces into one command line, in two quoting styles: one escapes
 * quotes and backslashes, the other only wraps.
 */
#include "platform/windows_command_line.h"
#include "platform/process.h"

namespace nimbrel::platform {
namespace {

std::string quoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they stand before a quote.
  // One backslash and a quote become three backslashes and a quote; before other characters the
  // count stays.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Undoubled, a final backslash would turn the closing quote into a literal one.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    line += quoteArgument(argv[i]);
  }
  return line;
}

std::string cmdCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    const std::string& arg = argv[i];
    line += (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos) ? "\"" + arg + "\"" : arg;
  }
  return line;
}

}  // namespace nimbrel::platform
