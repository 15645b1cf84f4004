#include "foundation/runner.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_folder.h"
#include "support/fake_tools.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using std::chrono::milliseconds;

TEST(Runner, DryRunOnlyPlans) {
  testing::EnvOverride env;
  testing::ToolRecorder tools;
  tools.answer("netsh", 0);
  env.set("NIMBREL_DRYRUN", "1");
  std::vector<std::string> planned;
  EXPECT_TRUE(isOk(sh(planned, OnFailure::Report, tools::kNetsh, {"advfirewall", "set", "allprofiles", "state", "on"},
                      kToolTimeLimit)));
  // The plan shows the tool's plain name and its arguments joined by spaces, not the full path
  // that would be started.
  EXPECT_EQ(planned, std::vector<std::string>{"netsh advfirewall set allprofiles state on"});
  EXPECT_TRUE(tools.calls("netsh").empty());

  // These values do not switch the dry run on: the tool is called and nothing is planned.
  for (const char* notDry : {"true", "yes"}) {
    env.set("NIMBREL_DRYRUN", notDry);
    planned.clear();
    EXPECT_TRUE(isOk(sh(planned, OnFailure::Report, tools::kNetsh, {"advfirewall", "x"}, kToolTimeLimit)));
    EXPECT_TRUE(planned.empty());
  }
  // One call for each of the two values above; the dry run added none.
  EXPECT_EQ(tools.calls("netsh").size(), 2u);
}

// The message is the command line, a colon, the status text, a space and the output with its outer
// white space cut off. Arguments are not quoted in it, so "name=Nimbrel Isolation" looks like two
// words there; the recorded call shows that it was passed as one.
TEST(Runner, FailureNamesTheCommandTheExitStatusAndTheOutput) {
  testing::EnvOverride env;
  testing::ToolRecorder tools;
  tools.answer("netsh", 5, "  The requested operation requires elevation.  \n");
  std::vector<std::string> planned;
  auto err = sh(planned, OnFailure::Report, tools::kNetsh,
                {"advfirewall", "firewall", "add", "rule", "name=Nimbrel Isolation"}, kToolTimeLimit);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(
      err.message(),
      "netsh advfirewall firewall add rule name=Nimbrel Isolation: exit status 5 The requested operation requires "
      "elevation.");
  ASSERT_EQ(tools.calls("netsh").size(), 1u);
  EXPECT_EQ(tools.calls("netsh")[0].back(), "name=Nimbrel Isolation");
  EXPECT_TRUE(isOk(sh(planned, OnFailure::Ignore, tools::kNetsh, {"x"}, kToolTimeLimit)));  // best effort hides it
}

// The recorder answers the newest matching rule, and once it is gone real processes start
// again: a recorder left installed would make every later test lie.
TEST(Runner, RecorderAnswersFromItsTableAndStepsAsideWhenItEnds) {
  {
    testing::ToolRecorder tools;
    // The second rule applies only to calls with "/v" among the arguments. A plain query therefore
    // gets "general", while "query /v" fits both rules and gets the newer one, with exit status 1.
    tools.answer("reg", 0, "general").answer("reg", 1, "special", "/v");
    tools.hang("powershell", "Start-MpScan");
    EXPECT_EQ(runTool(tools::kReg, {"query"}, kQueryTimeLimit).output, "general");
    auto special = runTool(tools::kReg, {"query", "/v"}, kQueryTimeLimit);
    EXPECT_EQ(special.output, "special");
    EXPECT_EQ(special.status.message(), "exit status 1");
    EXPECT_TRUE(runTool(tools::kPowerShell, {"-Command", "Start-MpScan -ScanType 1"}, kQueryTimeLimit)
                    .status.is(ErrorKind::TimedOut));
    EXPECT_TRUE(runTool(tools::kTasklist, {}, kQueryTimeLimit).status.is(ErrorKind::NotFound));
    // Two reg calls, one powershell and one tasklist: a call that no rule answers is recorded too.
    EXPECT_EQ(tools.calls().size(), 4u);
    EXPECT_EQ(tools.scripts(), std::vector<std::string>{"Start-MpScan -ScanType 1"});
  }
  // Started after the block has ended, so the recorder is gone and a real process has to produce
  // the output.
  auto real = runOwnProgram(NIMBREL_ECHO_ARGS, {"one"}, platform::RunLimit::after(milliseconds(20000)));
  EXPECT_TRUE(real.status.ok()) << real.status.message();
  EXPECT_NE(real.output.find("one"), std::string::npos);
}

TEST(Runner, MissingProgramIsAnError) {
  std::vector<std::string> planned;
  auto err = sh(planned, OnFailure::Report, Tool{"nimbrel-no-such-tool", ""}, {"a"}, kToolTimeLimit);
  ASSERT_FALSE(err.ok());
  // rfind with position 0 matches only at the very start. The reason after the colon is left open.
  EXPECT_EQ(err.message().rfind("nimbrel-no-such-tool a: ", 0), 0u);
}

// Every way a step under `sh` can go, with a stand-in in the system folder.
TEST(Runner, Table) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  // One row of the table. error is the complete message; kind is compared only if error is set, so
  // its value in the success rows has no effect.
  struct Case {
    const char* name;
    const char* script;  // body of the stand-in "schtasks"; nullptr: no such tool
    bool dryRun;
    OnFailure onFailure;
    milliseconds limit;
    const char* error;  // nullptr: success
    ErrorKind kind;
    size_t planned;
  };
  // The time-out row keeps what was printed before the kill. exec lets sleep take the place of the
  // shell, so the kill hits the sleeping process itself and no child is left holding the output
  // open. The missing tool has no output, which is why its message ends in the space that
  // otherwise separates the two.
  const Case cases[] = {
      {"success drops the output", "echo fine", false, OnFailure::Report, milliseconds(5000), nullptr,
       ErrorKind::Failed, 0},
      {"dry run plans and starts nothing", "touch ran; exit 1", true, OnFailure::Report, milliseconds(5000), nullptr,
       ErrorKind::Failed, 1},
      {"non-zero exit", "echo ' denied '; exit 4", false, OnFailure::Report, milliseconds(5000),
       "schtasks /End /TN Nimbrel Agent: exit status 4 denied", ErrorKind::Failed, 0},
      {"time limit", "echo started; exec sleep 30", false, OnFailure::Report, milliseconds(300),
       "schtasks /End /TN Nimbrel Agent: killed after time-out started", ErrorKind::TimedOut, 0},
      {"time limit ignored when best effort", "exec sleep 30", false, OnFailure::Ignore, milliseconds(300), nullptr,
       ErrorKind::Failed, 0},
      {"missing tool", nullptr, false, OnFailure::Report, milliseconds(5000),
       "schtasks /End /TN Nimbrel Agent: exec: \"schtasks\": executable file not found in $PATH ", ErrorKind::NotFound,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EnvOverride env;
    testing::FakeTools tools;
    // Set in both cases, so that a value from the surrounding environment cannot turn a normal row
    // into a dry run.
    env.set("NIMBREL_DRYRUN", c.dryRun ? "1" : "");
    if (c.script) {
      ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(tools.dir(), "schtasks"),
                                           std::string("#!/bin/sh\n") + c.script, 0755)));
    }
    std::vector<std::string> planned;
    auto started = std::chrono::steady_clock::now();
    Status st = sh(planned, c.onFailure, tools::kSchtasks, {"/End", "/TN", "Nimbrel Agent"}, c.limit);
    // Proves that the limit really ends the wait: with 300 ms the call must be back within 1800
    // ms, although the script would sleep for 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + milliseconds(1500));
    if (c.error) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message(), c.error);
      EXPECT_TRUE(st.is(c.kind));
    } else {
      EXPECT_TRUE(isOk(st));
    }
    EXPECT_EQ(planned.size(), c.planned);
    if (c.planned) {
      EXPECT_EQ(planned[0], "schtasks /End /TN Nimbrel Agent");
    }
    // The dry-run script would create this file and then fail, so its absence shows that planning
    // started nothing.
    EXPECT_FALSE(platform::fileExists(platform::joinPath(tools.dir(), "ran")));
  }
}

// Tools come from the system folder only: one on the search path or in the current folder
// is never started, and the tool itself runs in the system folder.
TEST(Runner, ToolsComeOnlyFromTheSystemFolder) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::TempDir planted;
  ASSERT_TRUE(
      isOk(platform::writeFile(planted.file("netsh"), "#!/bin/sh\ntouch '" + planted.file("ran") + "'\n", 0755)));
  testing::EnvOverride env;
  // The search path now leads only to the planted netsh, while the system folder made next has
  // none. A lookup that fell back to the path would find the planted one and set started.
  env.set("PATH", planted.path());
  testing::FakeTools tools;
  EXPECT_EQ(toolPath(tools::kNetsh), platform::joinPath(tools.dir(), "netsh"));
  EXPECT_EQ(toolPath(tools::kPowerShell), platform::joinPath(tools.dir(), "WindowsPowerShell/v1.0/powershell"));
  auto r = runTool(tools::kNetsh, {}, milliseconds(5000));
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(platform::fileExists(planted.file("ran")));

  // pwd is built into the shell, so the script needs nothing from the changed search path.
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(tools.dir(), "cmd"), "#!/bin/sh\npwd\n", 0755)));
  auto cmd = runTool(tools::kCmd, {}, milliseconds(5000));
  ASSERT_TRUE(isOk(cmd.status));
  // runTool does not trim, unlike the message made by sh, so the line end printed by pwd is still
  // there.
  EXPECT_EQ(cmd.output, tools.dir() + "\n");
}

TEST(Runner, ToolOutputIsDecodedBeforeAnyoneSeesIt) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::FakeTools tools;
  // "UserName=Jos\u00e9" as wmic writes it through a pipe: UTF-16 LE with a byte-order mark.
  ASSERT_TRUE(isOk(platform::writeFile(
      platform::joinPath(tools.dir(), "cmd"),
      "#!/bin/sh\nprintf '\\377\\376U\\0s\\0e\\0r\\0N\\0a\\0m\\0e\\0=\\0J\\0o\\0s\\0\\351\\0'\n", 0755)));
  auto r = runTool(tools::kCmd, {"/c", "wmic"}, milliseconds(5000));
  ASSERT_TRUE(isOk(r.status));
  // The mark FF FE is gone and each pair of bytes, low byte first, became one character: octal 351
  // and 0 are E9 00, that is U+00E9, which UTF-8 writes as C3 A9.
  EXPECT_EQ(r.output, "UserName=Jos\xC3\xA9");
}

}  // namespace
}  // namespace nimbrel
