/*
 * Writes shell scripts that append each call to one common log, in the format parseRecordedCalls
 * reads, before they run a body chosen by the test. Because the tools share the log, its order is
 * the order of calls across them.
 */
#include "support/recording_tools.h"

#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel::testing {
namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

RecordingTools::RecordingTools() : log_(platform::joinPath(fake_.dir(), "all.calls")) {
  EXPECT_TRUE(isOk(platform::makeDirs(stateDir())));
}

std::string RecordingTools::stateDir() const { return platform::joinPath(fake_.dir(), "state"); }

void RecordingTools::add(const Tool& tool, const std::string& body) {
  const std::string path = toolPath(tool);
  std::string script = "#!/bin/sh\nSTATE=" + shellQuote(stateDir()) + "\n";
  // The tool's name goes in as the first line, so tool x called with a and b reads back as {x, a,
  // b}. Recording comes before the body, which may exit.
  script += "{ printf '%s\\n' " + shellQuote(tool.name) + "; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; " +
            "printf '\\036\\n'; } >> " + shellQuote(log_) + "\n";
  script += body + "\n";
  EXPECT_TRUE(isOk(platform::makeDirs(platform::dirName(path))));
  EXPECT_TRUE(isOk(platform::writeFile(path, script, 0755)));
}

std::vector<std::vector<std::string>> RecordingTools::calls() const {
  std::vector<std::vector<std::string>> out;
  auto text = platform::readFile(log_);
  return text.ok() ? parseRecordedCalls(text.value) : out;
}

}  // namespace nimbrel::testing
