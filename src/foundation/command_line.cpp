/*
 * Supplies the option definitions, the help text, two checks on the raw argument list and the
 * closing prompt. The functions do not depend on a parsed option set: passwordFromArguments and
 * checkPackageArguments read the arguments as they were passed. Nothing here changes shared state.
 */
#include "foundation/command_line.h"

#include <algorithm>
#include <iostream>

#include "foundation/switches.h"
#include "foundation/version.h"

namespace nimbrel {
namespace {

struct UsageLine {
  const char* line;
  const char* comment;
};

constexpr UsageLine kUsage[] = {
    {"nimbrel-agent setup --server URL --code CODE", "(enrol + start in the background; run as administrator)"},
    {"nimbrel-agent uninstall", "(remove from this device; asks for the one-time uninstall password)"},
    {"nimbrel-agent uninstall --code PASSWORD", "(same, with the password from the Nimbrel console)"},
    {"nimbrel-agent selftest", "(check everything works on this machine)"},
    {"nimbrel-agent isolate-test", "(prove isolation safely: applies it briefly, then releases)"},
    {"nimbrel-agent release", "(emergency: lift isolation locally)"},
    {"nimbrel-agent enroll --server URL --code CODE", nullptr},
    {"nimbrel-agent run", nullptr},
    {"nimbrel-agent status", nullptr},
    {"nimbrel-agent version", nullptr},
};

}  // namespace

// The set receives the addresses of the fields, so `options` must stay alive for as long as the
// set may write to them.
void defineOptions(OptionSet& set, CommandOptions& options) {
  set.addText("server", &options.server, "Nimbrel server address");
  set.addText("code", &options.code, "enrolment code");
  set.addSwitch("insecure", &options.insecure, "allow http (lab use only)");
  set.addSwitch("msi", &options.msi, "called by the MSI installer");
  set.addNumber("interval", &options.interval, "seconds between check-ins");
  set.addText("config", &options.config, "state file");
}

std::string helpText() {
  size_t longest = 0;
  // Lines without a comment count too; the longest now is the `enroll` line with 45 characters.
  for (const auto& u : kUsage) longest = std::max(longest, std::string(u.line).size());
  std::string text = std::string("Nimbrel agent ") + kProductVersion +
                     "\n\nRun with no command to install interactively (asks for your code).\n\nUsage:\n";
  for (const auto& u : kUsage) {
    std::string line = std::string("  ") + u.line;
    // Puts all comments in one column, three spaces past the longest line: `setup` with 44
    // characters gets 4 spaces, plain `uninstall` with 23 gets 25. The difference cannot go below
    // zero, since `longest` was taken over the same table.
    if (u.comment) line += std::string(longest - std::string(u.line).size() + 3, ' ') + u.comment;
    text += line + "\n";
  }
  text +=
      "\nUninstalling is logged in the console: the IT support person who authorised it and the Windows user "
      "who ran it.";
  return text;
}

std::string passwordFromArguments(const std::vector<std::string>& args) {
  std::string password;
  for (size_t i = 0; i < args.size(); ++i) {
    // A "--code" at the very end has no value and leaves an earlier password in place.
    if (args[i] == "--code" && i + 1 < args.size()) {
      password = args[i + 1];
    } else if (args[i].rfind("--code=", 0) == 0) {
      // 7 is the length of "--code=", so "--code=abc" gives "abc".
      password = args[i].substr(7);
    }
  }
  return password;
}

Status checkPackageArguments(const std::vector<std::string>& args) {
  // The package's command lines, "" where a value stands.
  static const std::vector<std::vector<std::string>> kShapes = {
      {"setup", "--msi", "--server", "", "--code", ""},
      {"remove", "--msi", "--code", ""},
  };
  const auto fits = [&args](const std::vector<std::string>& shape) {
    // Equal sizes come first, since the loop indexes both lists with one counter. An empty entry
    // in the shape matches whatever stands there, even an empty value.
    if (args.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i)
      if (!shape[i].empty() && args[i] != shape[i]) return false;
    return true;
  };
  const bool known = std::any_of(kShapes.begin(), kShapes.end(), fits);
  // The arguments are not repeated: they may hold the enrolment code or the uninstall password.
  if (!known)
    return Error(
        "--msi is for the installer package, which passes only \"setup --msi --server S --code C\" or "
        "\"remove --msi --code P\"; other arguments refused");
  for (const auto& value : args) {
    const bool breaks = std::any_of(value.begin(), value.end(), [](char c) {
      // Plain char may be signed: without the cast, a UTF-8 byte such as 0xC3 would be negative,
      // fall below 0x20 and be refused as a control character.
      const auto u = static_cast<unsigned char>(c);
      return c == '"' || c == '\\' || u < 0x20 || u == 0x7f;
    });
    if (breaks)
      return Error(
          "a value from the installer package holds a double quote, a backslash or a control character; "
          "refused");
  }
  return ok();
}

void waitForEnter(const Output& io) {
  io.out << "\nPress Enter to close this window.";
  // The prompt has no line end, so it could otherwise sit in the buffer while the program waits
  // for input.
  io.out.flush();
  std::string line;
  // The line is thrown away. At end of input getline returns at once, so a closed stdin does not
  // hold the program.
  std::getline(std::cin, line);
}

void pause(const Output& io) {
  if (switches::skipElevate()) return;
  waitForEnter(io);
}

}  // namespace nimbrel
