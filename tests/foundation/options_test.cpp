/*
 * Checks three readers of the command line, each with its own strictness. OptionSet is lenient: it
 * fills a CommandOptions through the options that defineOptions registers, and reports an outcome,
 * a message and the arguments left over. passwordFromArguments scans the raw arguments for the
 * code alone. checkPackageArguments accepts just the exact shapes the installer package produces,
 * and its error text must not give away the values it refused.
 */
#include "foundation/options.h"

#include <gtest/gtest.h>

#include "foundation/command_line.h"

namespace nimbrel {
namespace {

// One command line and what parsing it must give. The option values and rest are compared only
// when the outcome is Parsed; the message is compared in every case and is empty unless parsing
// failed.
struct ParseCase {
  std::vector<std::string> args;
  OptionSet::Outcome outcome;
  std::string server;
  std::string code;
  bool insecure;
  int64_t interval;
  std::string message;
  std::vector<std::string> rest;
};

TEST(OptionSet, ParsesLikeTheCommandLineExpects) {
  using O = OptionSet::Outcome;
  // One dash or two mean the same, and a value follows an equals sign or comes as the next
  // argument. That next argument is taken even if it begins with a dash, so "--code -dash-code"
  // sets the code. Integers may have a base prefix or underscores: 0x10 gives 16 and 1_000 gives
  // 1000. A repeated option keeps its last value.
  const std::vector<ParseCase> cases = {
      {{}, O::Parsed, "", "", false, 60, "", {}},
      {{"--server", "https://a", "-code=X"}, O::Parsed, "https://a", "X", false, 60, "", {}},
      {{"-server=https://b", "--code", "-dash-code"}, O::Parsed, "https://b", "-dash-code", false, 60, "", {}},
      {{"--insecure"}, O::Parsed, "", "", true, 60, "", {}},
      {{"--insecure=false"}, O::Parsed, "", "", false, 60, "", {}},
      {{"-insecure=T", "-interval", "5"}, O::Parsed, "", "", true, 5, "", {}},
      {{"--interval=0x10"}, O::Parsed, "", "", false, 16, "", {}},
      {{"--interval=-3"}, O::Parsed, "", "", false, -3, "", {}},
      {{"--interval=1_000"}, O::Parsed, "", "", false, 1000, "", {}},
      {{"--code", "a", "--code", "b"}, O::Parsed, "", "b", false, 60, "", {}},
      // Parsing stops at the first argument that is not an option.
      {{"stray", "--code", "x"}, O::Parsed, "", "", false, 60, "", {"stray", "--code", "x"}},
      {{"-", "--code", "x"}, O::Parsed, "", "", false, 60, "", {"-", "--code", "x"}},
      {{"--", "--code", "x"}, O::Parsed, "", "", false, 60, "", {"--code", "x"}},
      // A switch does not take the next argument as its value.
      {{"--insecure", "false"}, O::Parsed, "", "", true, 60, "", {"false"}},
      {{"-h"}, O::Help, "", "", false, 60, "", {}},
      {{"--help"}, O::Help, "", "", false, 60, "", {}},
      {{"--bogus"}, O::Failed, "", "", false, 60, "flag provided but not defined: -bogus", {}},
      {{"--server"}, O::Failed, "", "", false, 60, "flag needs an argument: -server", {}},
      {{"--interval", "abc"},
       O::Failed,
       "",
       "",
       false,
       60,
       "invalid value \"abc\" for flag -interval: parse error",
       {}},
      {{"--interval=99999999999999999999"},
       O::Failed,
       "",
       "",
       false,
       60,
       "invalid value \"99999999999999999999\" for flag -interval: value out of range",
       {}},
      {{"--insecure=maybe"},
       O::Failed,
       "",
       "",
       false,
       60,
       "invalid boolean value \"maybe\" for -insecure: parse error",
       {}},
      {{"---x"}, O::Failed, "", "", false, 60, "bad flag syntax: ---x", {}},
      {{"-=x"}, O::Failed, "", "", false, 60, "bad flag syntax: -=x", {}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so values from one command line can't pass for the defaults of the
    // next, such as the interval of 60.
    CommandOptions options;
    OptionSet set("run");
    // This ties the fields of options to the set, which is how parse can fill them. It has to come
    // before parse, or each option would be unknown.
    defineOptions(set, options);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(set.parse(c.args), c.outcome);
    EXPECT_EQ(set.message(), c.message);
    // After Help or Failed parsing may have stopped halfway, so the option values are not looked
    // at.
    if (c.outcome != O::Parsed) continue;
    EXPECT_EQ(options.server, c.server);
    EXPECT_EQ(options.code, c.code);
    EXPECT_EQ(options.insecure, c.insecure);
    EXPECT_EQ(options.interval, c.interval);
    // What follows the options, in order and unparsed. A "--" is used up, whereas a lone "-" stays
    // as the first leftover.
    EXPECT_EQ(set.rest(), c.rest);
  }
}

TEST(OptionSet, UsageListsOptionsInNameOrderWithDefaults) {
  CommandOptions options;
  // The value a field holds turns up as the default in the usage text.
  options.config = "C:\\ProgramData\\Nimbrel\\agent.json";
  OptionSet set("setup");
  defineOptions(set, options);
  // Empty strings and switches that are off show no default, and a switch shows no type. The
  // default path is printed as quoted text, so each of its backslashes appears twice.
  EXPECT_EQ(set.usage(),
            "Usage of setup:\n"
            "  -code string\n    \tenrolment code\n"
            "  -config string\n    \tstate file (default \"C:\\\\ProgramData\\\\Nimbrel\\\\agent.json\")\n"
            "  -insecure\n    \tallow http (lab use only)\n"
            "  -interval int\n    \tseconds between check-ins (default 60)\n"
            "  -msi\n    \tcalled by the MSI installer\n"
            "  -server string\n    \tNimbrel server address\n");
}

TEST(PasswordFromArguments, LaterMatchWinsAndOnlyDoubleDashCounts) {
  // The value is returned untrimmed, as "a b " shows, since a blank may belong to a password. A
  // --code at the end with nothing after it gives an empty string, the same as no --code at all.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"uninstall", "--code=first", "--code", "second"}, "second"},
      {{"uninstall", "--code", "a b "}, "a b "},
      {{"uninstall", "-code", "single"}, ""},
      {{"uninstall", "--code"}, ""},
      {{"uninstall", "--code="}, ""},
      {{"uninstall", "--code", "x", "--code=y"}, "y"},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(passwordFromArguments(args), want);
}

// The installer package runs the program as SYSTEM with values pasted into a quoted command
// line; a value that ended its argument shows as arguments of another shape, or as a value
// holding what ended it.
TEST(PackageArguments, OnlyThePackagesOwnCommandLinesPass) {
  // Arguments as the program receives them, after the command line has been split, and whether
  // they may pass.
  struct Case {
    std::vector<std::string> args;
    bool allowed;
  };
  // Two shapes pass: setup with --msi, --server and --code in that order, and remove with --msi
  // and --code. Each value is an argument of its own and may be empty. An extra, repeated, missing
  // or reordered option fails, and so does the --server=value form that OptionSet would accept.
  // Within a value, a quote, a trailing backslash or a control character such as newline, tab or
  // DEL is refused.
  const std::vector<Case> cases = {
      {{"setup", "--msi", "--server", "https://console.example", "--code", "ABCD-EFGH-JKLM-NPQR"}, true},
      {{"setup", "--msi", "--server", "", "--code", ""}, true},  // an upgrade's or a hand install's settings
      {{"remove", "--msi", "--code", "pass-word"}, true},
      {{"remove", "--msi", "--code", ""}, true},  // after the console removed the agent
      // SERVER="https://x" --config "C:\Users\u\evil" before the package's own --code
      {{"setup", "--msi", "--server", "https://x", "--config", "C:\\Users\\u\\evil", "--code", "C"}, false},
      {{"setup", "--msi", "--server", "https://x", "--code", "A", "--code", "B"}, false},
      {{"setup", "--msi", "--server", "https://x", "--code", "ABCD-EFGH-JKLM-NPQR", "--insecure"}, false},
      {{"setup", "--msi", "--code", "C", "--server", "https://x"}, false},
      {{"setup", "--msi", "--server=https://x", "--code", "C"}, false},
      {{"setup", "--msi"}, false},
      {{"enroll", "--msi", "--server", "https://x", "--code", "C"}, false},
      {{"run", "--msi"}, false},
      {{"remove", "--msi", "--code", "P", "--config", "x"}, false},
      // a trailing backslash escapes the closing quote: the rest joins the value
      {{"setup", "--msi", "--server", "https://x\" --code ", "--code", "C"}, false},
      {{"setup", "--msi", "--server", "https://x\\", "--code", "C"}, false},
      {{"setup", "--msi", "--server", "https://x", "--code", "C\nD"}, false},
      {{"setup", "--msi", "--server", "https://x", "--code", "C\tD"}, false},
      {{"remove", "--msi", "--code", std::string("P\x7f")}, false},
  };
  for (const auto& c : cases) {
    Status st = checkPackageArguments(c.args);
    std::string line;
    // The line names the failing case in the test's output; it plays no part in the check.
    for (const auto& a : c.args) line += quoteText(a) + " ";
    EXPECT_EQ(st.ok(), c.allowed) << line << st.message();
    // The refused case with --insecure carries a code that starts with ABCD, so a message that
    // quoted its arguments would be caught here.
    if (!st.ok()) {
      // The values may be the enrolment code or the uninstall password: never repeated.
      EXPECT_EQ(st.message().find("ABCD"), std::string::npos);
      EXPECT_EQ(st.message().find("pass-word"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace nimbrel
