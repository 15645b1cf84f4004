/*
 * Writes shell scripts that play system tools, and parses the records they leave. The constructor
 * settles the system folder, add() puts a script there with its own log next to it, and calls()
 * reads that log back through parseRecordedCalls, which works on any text in the same format.
 */
#include "foundation/runner.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system_folder.h"
#include "support/fake_tools.h"

namespace nimbrel::testing {
namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

bool FakeTools::available() { return true; }

// SystemRoot is set before systemFolder() is asked, so that the answer lies below the chosen root.
FakeTools::FakeTools(const std::string& systemRoot) {
  const std::string root = systemRoot.empty() ? dir_.path() : systemRoot;
  env_.set("SystemRoot", root);
  system32_ = platform::systemFolder();
  EXPECT_TRUE(isOk(platform::makeDirs(system32_)));
}

// Where the agent looks for the tool: below the system folder, PowerShell in its own folder.
std::string FakeTools::path(const std::string& name) const {
  return toolPath(name == tools::kPowerShell.name ? tools::kPowerShell : Tool{name, ""});
}

void FakeTools::add(const std::string& name, int status, const std::string& output, const std::string& failWhenArg) {
  const std::string log = platform::joinPath(system32_, name + ".calls");
  std::string script = "#!/bin/sh\n";
  // A line feed ends each argument, so an argument that holds one is read back as two.
  script += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " + shellQuote(log) + "; done\n";
  script += "printf '\\036\\n' >> " + shellQuote(log) + "\n";
  script += "printf '%s' " + shellQuote(output) + "\n";
  if (failWhenArg.empty()) {
    script += "exit " + std::to_string(status) + "\n";
  } else {
    // The output is printed in either case; only the status depends on the arguments. With status
    // 5 and failWhenArg "/delete", a call with /delete exits with 5 and one without it with 0.
    script += "for a in \"$@\"; do [ \"$a\" = " + shellQuote(failWhenArg) + " ] && exit " + std::to_string(status) +
              "; done\nexit 0\n";
  }
  EXPECT_TRUE(isOk(platform::makeDirs(platform::dirName(path(name)))));
  EXPECT_TRUE(isOk(platform::writeFile(path(name), script, 0755)));
}

std::vector<std::vector<std::string>> FakeTools::calls(const std::string& name) const {
  std::vector<std::vector<std::string>> out;
  auto text = platform::readFile(platform::joinPath(system32_, name + ".calls"));
  return text.ok() ? parseRecordedCalls(text.value) : out;
}

// The text "a", "b", 0x1E on three lines gives one call {a, b}; a separator with nothing before it
// gives a call without arguments. Lines after the last separator belong to no finished call and
// are dropped.
std::vector<std::vector<std::string>> parseRecordedCalls(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> current;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == "\036") {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return out;
}

}  // namespace nimbrel::testing
