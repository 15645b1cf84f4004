/*
 * Generates a shell script at the path where the agent looks for PowerShell, and reads back the
 * log that this script appends to. Each new answer or hang rewrites the whole script from the list
 * of answers; the log is a separate file, so calls recorded before stay in it.
 */
#include "foundation/runner.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/fake_powershell.h"

namespace nimbrel::testing {
namespace {

// A single quote cannot stand inside single quotes, so the text is closed, an escaped quote added
// and the text reopened: it's becomes 'it'\''s'.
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

std::string callLog(const FakeTools& tools) { return platform::joinPath(tools.dir(), "powershell.calls"); }

}  // namespace

void FakePowerShell::answer(const std::string& cmdlet, const std::string& output, int status) {
  answers_.push_back({cmdlet, output, status, false});
  write();
}

void FakePowerShell::hang(const std::string& cmdlet) {
  answers_.push_back({cmdlet, "", 0, true});
  write();
}

// Arguments end with \037 and calls with \036, so scripts with line feeds are recorded whole.
void FakePowerShell::write() const {
  std::string script = "#!/bin/sh\n";
  script += "for a in \"$@\"; do printf '%s\\037' \"$a\" >> " + shellQuote(callLog(tools_)) + "; done\n";
  script += "printf '\\036' >> " + shellQuote(callLog(tools_)) + "\n";
  // The empty loop leaves the last argument, the script text, in $last.
  script += "for last in \"$@\"; do :; done\ncase \"$last\" in\n";
  for (const auto& a : answers_) {
    // The text is quoted between the two stars, so wildcards of its own match literally.
    script += "  *" + shellQuote(a.cmdlet) + "*)\n";
    if (a.hangs) {
      // exec puts sleep in the shell's own process, so killing that process leaves no sleep
      // behind.
      script += "    exec sleep 600 ;;\n";
    } else {
      script += "    printf '%s' " + shellQuote(a.output) + "\n    exit " + std::to_string(a.status) + " ;;\n";
    }
  }
  script += "esac\necho 'no answer for this script' >&2\nexit 1\n";
  const std::string path = toolPath(tools::kPowerShell);
  EXPECT_TRUE(isOk(platform::makeDirs(platform::dirName(path))));
  EXPECT_TRUE(isOk(platform::writeFile(path, script, 0755)));
}

std::vector<std::vector<std::string>> FakePowerShell::calls() const {
  std::vector<std::vector<std::string>> out;
  // No log yet means no calls yet.
  auto text = platform::readFile(callLog(tools_));
  if (!text.ok()) return out;
  std::vector<std::string> current;
  std::string arg;
  for (char c : text.value) {
    if (c == '\037') {
      current.push_back(arg);
      arg.clear();
    } else if (c == '\036') {
      out.push_back(current);
      current.clear();
    } else {
      arg.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> FakePowerShell::scripts() const {
  std::vector<std::string> out;
  for (const auto& call : calls()) out.push_back(call.empty() ? "" : call.back());
  return out;
}

}  // namespace nimbrel::testing
