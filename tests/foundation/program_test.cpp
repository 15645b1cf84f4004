// The entry point as a whole: output streams and exit statuses.
#include <gtest/gtest.h>

#include "foundation/config.h"
#include "main.h"
#include "support/collected_output.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// The result of one call: the return value of runProgram and what it wrote to each stream, copied
// into strings so that they outlive the collector.
struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// The first element of args is the command word; no program name goes in front. Each call gets a
// collector of its own, so text from an earlier run cannot show up in a later comparison.
ProgramRun run(const std::vector<std::string>& args) {
  testing::CollectedOutput output;
  int status = runProgram(args, output.io);
  return {status, output.out.str(), output.err.str()};
}

// Compared as a whole, so a change to the version, wording or spacing of the program's help has to
// be made here as well. Where a sentence is split over two literals, the compiler joins them and
// only the part with "\n" ends the line.
const char* const kHelp =
    "Nimbrel agent 1.0.1\n"
    "\n"
    "Run with no command to install interactively (asks for your code).\n"
    "\n"
    "Usage:\n"
    "  nimbrel-agent setup --server URL --code CODE    (enrol + start in the background; run as administrator)\n"
    "  nimbrel-agent uninstall                         (remove from this device; asks for the one-time uninstall "
    "password)\n"
    "  nimbrel-agent uninstall --code PASSWORD         (same, with the password from the Nimbrel console)\n"
    "  nimbrel-agent selftest                          (check everything works on this machine)\n"
    "  nimbrel-agent isolate-test                      (prove isolation safely: applies it briefly, then releases)\n"
    "  nimbrel-agent release                           (emergency: lift isolation locally)\n"
    "  nimbrel-agent enroll --server URL --code CODE\n"
    "  nimbrel-agent run\n"
    "  nimbrel-agent status\n"
    "  nimbrel-agent version\n"
    "\n"
    "Uninstalling is logged in the console: the IT support person who authorised it and the Windows user who ran "
    "it.\n";

// The unknown option proves the order: had it been parsed, err would hold a complaint about the
// flag. Help goes to out although the status is 2.
TEST(Program, HelpWordsPrintHelpAndExitTwoWithoutParsingOptions) {
  for (const std::string word : {"help", "--help", "-h"}) {
    ProgramRun r = run({word, "--no-such-option"});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.out, kHelp) << word;
    EXPECT_EQ(r.err, "") << word;
  }
}

// Nothing is saved first, which is the state in which status fails with "not enrolled".
TEST(Program, VersionNeedsNoStateFile) {
  testing::AgentSandbox box;
  ProgramRun r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1.0.1 (build 77)\n");
}

TEST(Program, ExitStatuses) {
  testing::AgentSandbox box;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  // Command words are matched with regard to case. For status, a bad option gives 2 before the
  // missing record can give 1, and the message shows one dash even if two were typed. Asking a
  // command for its usage gives 0, though the text still goes to err.
  const std::vector<Case> cases = {
      {{"frobnicate"}, 1, "nimbrel-agent: unknown command frobnicate\n"},
      {{"Version"}, 1, "nimbrel-agent: unknown command Version\n"},
      // An option as the first argument is the command word; the rest is parsed first.
      {{"--server", "x"}, 1, "nimbrel-agent: unknown command --server\n"},
      {{"status"}, 1, "nimbrel-agent: not enrolled\n"},
      {{"status", "--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of status:\n"},
      {{"status", "-interval"}, 2, "flag needs an argument: -interval\nUsage of status:\n"},
      {{"version", "-h"}, 0, "Usage of version:\n"},
      {{"version", "--help"}, 0, "Usage of version:\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.status, c.status);
    // Only the start is compared, which leaves the option list after the usage line free to
    // change. If err is shorter than errStart, substr returns what there is and the comparison
    // fails.
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
  }
}

TEST(Program, StatusShowsTheStoredIdentity) {
  testing::AgentSandbox box;
  Config c;
  c.server = "https://console.example";
  c.deviceId = "dev-42";
  c.tenant = "Acme Ltd";
  c.blocklistVersion = 7;
  c.blockedDomains = 1234;
  c.hostsEnforced = true;
  ASSERT_TRUE(isOk(saveConfig(c)));
  ProgramRun r = run({"status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Nimbrel agent 1.0.1 (build 77)\n"
            "Company:        Acme Ltd\n"
            "Server:         https://console.example\n"
            "Device:         dev-42\n"
            "Block list:     version 7, 1234 domains, enforced=true\n");
}

TEST(Program, ConfigOptionChoosesTheStateFile) {
  testing::AgentSandbox box;
  Config c;
  c.tenant = "Elsewhere";
  const std::string other = box.dir.file("other.json");
  box.env.set("NIMBREL_CONFIG", other);
  ASSERT_TRUE(isOk(saveConfig(c)));
  // From here the variable no longer points at the saved record. The status 1 below shows that the
  // default place has none, so the later success can only come from --config.
  box.env.set("NIMBREL_CONFIG", "");
  EXPECT_EQ(run({"status"}).status, 1);
  ProgramRun r = run({"status", "--config", other});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Company:        Elsewhere\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
