// Removal with the one-time uninstall password, and removal ordered by the console, through
// the built program against the lab console.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_settings.h"
#include "lifecycle/folder_removal.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/enrolled_agent.h"
#include "support/fake_tools.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

using Args = std::vector<std::string>;

// The %s is filled in by notAccepted() below, not by a printf call. The tests compare the agent's
// whole error output with the result, so the closing newline is part of what is expected.
const char kNotAccepted[] =
    "nimbrel-agent: that uninstall password was not accepted (%s). Passwords work once and "
    "for one hour; ask your security team for a new one\n";
// This text carries no reason, so a case that expects it cannot show which check refused the
// answer. Each such case below therefore changes one field of an otherwise good answer.
const char kNotVerified[] = "nimbrel-agent: the server's answer could not be verified; Nimbrel was not removed\n";
const char kRemoved[] = "Nimbrel agent removed from this device.\n";

// Swaps the two characters "%s" for the reason, so notAccepted("x") gives "... was not accepted
// (x). Passwords work once ...". The placeholder has to stay in the text: without it find()
// returns npos and replace() throws.
std::string notAccepted(const std::string& why) {
  std::string text = kNotAccepted;
  return text.replace(text.find("%s"), 2, why);
}

// Asks the console for a password for this one device. If the answer has no "code" field the
// result is an empty string, which shows up only later, as a failed removal in the calling test.
std::string issuePassword(LabConsole& lab, const std::string& deviceId) {
  return lab.admin("POST", "/admin/devices/" + deviceId + "/uninstall-password", Json::object()).value("code", "");
}

// An ASSERT leaves only the function it stands in, so after a failure here the caller still goes
// on with the answer unshaped. The setting is printed to show which case that was.
void shapeAnswer(LabConsole& lab, const std::string& deviceId, const Json& setting) {
  int status = 0;
  lab.admin("POST", "/admin/devices/" + deviceId + "/remove-check-answer", setting, &status);
  ASSERT_EQ(status, 200) << setting;
}

// One enrolled agent per case: an accepted password removes it.
E2E_ALONE_UNDER_WINE(UninstallPassword);
// Each case is judged by what the agent leaves behind: exit status, both outputs, the state file,
// and what the console recorded of the check.
TEST(UninstallPassword, EachAnswerOfTheConsole) {
  struct Case {
    const char* name;
    Json setting;
    bool rightCode;
    std::string err;  // empty: removed
  };
  // The age cases fix a limit that includes its end in both directions: an answer 600 s old or 600
  // s ahead is accepted, and one second more either way is refused. In all cases but "wrong
  // password" the agent sends the right code, so a refusal there comes from the shaped answer
  // alone.
  const std::vector<Case> cases = {
      {"accepted", Json::object(), true, ""},
      {"wrong password", Json::object(), false, notAccepted("invalid, used or expired uninstall password")},
      {"refused by the console", {{"refuse", true}}, true, notAccepted("uninstall password refused by the console")},
      {"600 s old", {{"age", 600}}, true, ""},
      {"600 s ahead", {{"age", -600}}, true, ""},
      {"601 s old", {{"age", 601}}, true, kNotVerified},
      {"601 s ahead", {{"age", -601}}, true, kNotVerified},
      {"signed for another device", {{"target", "dev-0000000000000000"}}, true, kNotVerified},
      {"bad signature", {{"bad_sig", true}}, true, kNotVerified},
      {"padded base64", {{"encoding", "padded"}}, true, kNotVerified},
      {"standard base64 alphabet", {{"encoding", "standard"}}, true, kNotVerified},
      {"ok false", {{"ok", false}}, true, kNotVerified},
  };
  LabConsole lab;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The console is shared by all cases, but the device is new each time: a removed agent could
    // not serve the next case, and the list of checks read below must hold this case's check only.
    EnrolledAgent agent(lab);
    ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
    const std::string code = issuePassword(lab, agent.deviceId);
    shapeAnswer(lab, agent.deviceId, c.setting);
    // Blanks around the password are not part of it.
    Finished r = runAgent(agent.home, {"uninstall", "--code", "  " + (c.rightCode ? code : "NOT-THE-CODE") + " "});
    // The expected error also decides the other expectations: an empty one means exit status 0,
    // the removal message and no state file; any other means status 1, no output and a state file
    // still in place.
    const bool removed = c.err.empty();
    EXPECT_EQ(r.status, removed ? 0 : 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, removed ? kRemoved : "");
    EXPECT_EQ(platform::fileExists(agent.home.configPath()), !removed);

    Json checks = lab.admin("GET", "/admin/devices/" + agent.deviceId + "/remove-checks");
    // Exactly one check per run: an answer that could not be verified does not make the agent ask
    // again.
    ASSERT_EQ(checks.size(), 1u);
    // The console got the password without the blanks: "  NOT-THE-CODE " on the command line
    // arrives as "NOT-THE-CODE".
    EXPECT_EQ(checks[0].value("code", ""), c.rightCode ? code : "NOT-THE-CODE");
    EXPECT_FALSE(checks[0].value("account", "").empty()) << checks[0];
  }
}

E2E_ALONE_UNDER_WINE(Uninstall);
class Uninstall : public EnrolledAgentTest {
 protected:
  // Each call has the console issue a password anew, so a test that needs the same one twice must
  // keep the returned value.
  std::string password() { return issuePassword(lab, agent.deviceId); }
};

TEST_F(Uninstall, WithoutPasswordExplainsWhereToGetOne) {
  Finished r = runAgent(agent.home, {"uninstall"});  // standard input is a file: no prompt
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            std::string(
                "nimbrel-agent: Nimbrel protects this computer and cannot be removed or switched off from here.\n"
                "An IT support person signs in to the Nimbrel console, opens this device, and clicks \"Uninstall "
                "password\"\n"
                "to get a one-time password for it. Then run the uninstaller again and type that password when "
                "asked,\n"
                "or run:\n"
                "  nimbrel-agent uninstall --code PASSWORD\n"
                "Need help? ") +
                build::kSupportEmail + "\n");
  EXPECT_TRUE(platform::fileExists(agent.home.configPath()));
  // With no password to check, the agent refuses by itself; the console has no record of an
  // attempt.
  EXPECT_TRUE(lab.admin("GET", "/admin/devices/" + agent.deviceId + "/remove-checks").empty());
}

// Neither the environment nor a damaged state file makes an enrolled computer look unenrolled.
TEST_F(Uninstall, NoSettingOrUnreadableStateFileSkipsThePassword) {
  struct Case {
    const char* name;
    // Because an empty string here means "leave the file alone", the case of an empty state file
    // writes a single blank instead.
    std::string stateFileContent;  // empty: left as enrolled
    std::string configVariable;
    std::string errPart;
  };
  // Nothing creates this folder, so the path names a file that does not exist.
  const std::string elsewhere = agent.home.dir.file("elsewhere") + "/agent.json";
  // The order matters: all cases share one agent, and a damaged state file is not restored. The
  // first case needs the file as enrolled, so it has to run before the two that overwrite it.
  const std::vector<Case> cases = {
      {"NIMBREL_CONFIG names a missing file", "", elsewhere, "cannot be removed or switched off from here"},
      {"state file is not JSON", "{not json", "", "could not be read"},
      {"state file is empty", " ", "", "could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under Wine the agent finds the sandbox's state through NIMBREL_CONFIG only: neither the
    // prefix's program-data folder nor %ProgramData% leads there, so that case cannot be made.
    if (underWine() && !c.configVariable.empty()) continue;
    if (!c.stateFileContent.empty())
      ASSERT_TRUE(isOk(platform::writeFile(agent.home.configPath(), c.stateFileContent)));
    // Set on every pass, so that the path from the first case does not carry over into the later
    // ones.
    agent.home.agentEnv["NIMBREL_CONFIG"] = c.configVariable;
    Finished r = runAgent(agent.home, {"uninstall"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kRemoved), std::string::npos);
    EXPECT_TRUE(platform::fileExists(agent.home.configPath()));
  }
}

TEST_F(Uninstall, PasswordWorksOnce) {
  const std::string code = password();
  // The state is kept because the removal deletes it. Without putting it back, the second run
  // would find an unenrolled device, which needs no password and exits with 0, and the test would
  // say nothing about reusing a password.
  Config saved = agent.state();
  // The joined form --code=VALUE is used here; other tests pass the value as an argument of its
  // own. Both have to work.
  ASSERT_EQ(runAgent(agent.home, {"remove", "--code=" + code}).status, 0);
  ASSERT_TRUE(isOk(platform::makeDirs(agent.home.dataDir())));  // it went with its last file
  agent.save(saved);
  Finished again = runAgent(agent.home, {"remove", "--code=" + code});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, notAccepted("invalid, used or expired uninstall password"));
}

TEST_F(Uninstall, PasswordFromTheEnvironmentAndTheLastArgumentWins) {
  // The variable is set for this agent's sandbox only. The second agent below gets its password
  // from its command line.
  agent.home.agentEnv["NIMBREL_REMOVE_CODE"] = password();
  // A blank password on the command line falls back to the environment.
  Finished r = runAgent(agent.home, {"unenroll-protected", "--code", "   "});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kRemoved);

  // The first agent is gone by now, so the argument order needs a second enrolled one.
  EnrolledAgent other(lab);
  const std::string code = issuePassword(lab, other.deviceId);
  // If the first --code counted, "WRONG" would be sent and the run would end with status 1.
  Finished second = runAgent(other.home, {"uninstall", "--code=WRONG", "--code", code});
  EXPECT_EQ(second.status, 0) << second.err;
}

TEST_F(Uninstall, UnenrollTakesThePasswordFromTheEnvironmentOnly) {
  const std::string code = password();
  // This refusal does not use the password up: the same code is accepted below, once it comes
  // through the environment.
  Finished refused = runAgent(agent.home, {"unenroll", "--code", code});
  EXPECT_EQ(refused.status, 1);
  // rfind with position 0 matches only at the start of the text, so this checks how the message
  // begins and leaves the rest to the test of the full text above.
  EXPECT_EQ(refused.err.rfind("nimbrel-agent: Nimbrel protects this computer", 0), 0u) << refused.err;

  agent.home.agentEnv["NIMBREL_REMOVE_CODE"] = code;
  // Unenrolling forgets the enrolment but leaves the log. A removal ordered by the console deletes
  // it too, as expectGone() checks further down.
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.file("agent.log"), "kept\n")));
  Finished r = runAgent(agent.home, {"unenroll"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(platform::fileExists(agent.home.configPath()));
  EXPECT_TRUE(platform::fileExists(agent.home.file("agent.log")));

  // No state file: no password is needed, and there is nothing to forget.
  Finished again = runAgent(agent.home, {"unenroll"});
  // On a device without a state file unenroll is an error, while remove, in the next test,
  // succeeds silently.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "nimbrel-agent: not enrolled\n");
}

TEST_F(Uninstall, DeviceWithoutStateFileNeedsNoPasswordAndSaysNothing) {
  // Deleting the state file is enough to make the device count as not enrolled. A damaged file is
  // not, as the test above shows.
  ASSERT_TRUE(isOk(platform::removeFile(agent.home.configPath())));
  Finished r = runAgent(agent.home, {"remove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Run from a folder named Nimbrel, the program has that folder deleted once it has ended.
TEST_F(Uninstall, ProgramFolderNamedNimbrelIsDeletedAfterTheEnd) {
  const std::string folder = agent.home.dir.file("Program Files/Nimbrel");
  ASSERT_TRUE(isOk(platform::makeDirs(folder)));
  const std::string copy = platform::joinPath(folder, underWine() ? "nimbrel-agent.exe" : "nimbrel-agent");
  std::filesystem::copy_file(agentProgram(), copy);
  // The copy has to be executable, because it is started directly from this folder.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  // Stays empty under Wine. The code that reads the recorded calls runs only in the branch for
  // other systems, where it has been filled.
  std::optional<testing::FakeTools> tools;
  if (!underWine()) {
    tools.emplace();
    tools->add("cmd", 0, "");
  }
  agent.home.agentEnv["NIMBREL_SKIP_ELEVATE"] = "";
  Finished r = runAgentAt(copy, agent.home, {"uninstall", "--code", password()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kRemoved);
  // The skip comes after the checks of status and output, so under Wine those still count and only
  // the deletion of the folder goes unchecked.
  if (underWine()) {
    GTEST_SKIP() << "Wine: its start.exe splits the command it starts into arguments and joins them again by "
                    "the C runtime's rules, so the quotes around the folder reach the inner cmd broken up "
                    "(cmd /c with the same line deletes the folder under Wine); Windows' start is cmd's own "
                    "and passes the line on as written";
  } else {
    // cmd also answers the question who is signed in; only the calls with "start" delete.
    auto starts = [&] {
      std::vector<Args> out;
      for (const auto& call : tools->calls("cmd"))
        if (call.size() > 1 && call[1] == "start") out.push_back(call);
      return out;
    };
    // The deletion is started detached, so its call may be recorded only after the agent has
    // ended. Hence the wait of up to 10 s instead of one look.
    ASSERT_TRUE(waitUntil([&] { return !starts().empty(); }, std::chrono::seconds(10)));
    // The expected arguments come from the agent's own delayedRemovalArgs(), so this checks that
    // one deletion was started and for the right folder, not how the command is worded.
    EXPECT_EQ(starts(), (std::vector<Args>{delayedRemovalArgs(folder)}));
  }
}

// An installer package's program: the package deletes it, inside its own transaction.
class PackageProgram : public Uninstall {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests below need no Wine check
    // of their own.
    if (underWine()) GTEST_SKIP() << "Wine cannot start the fake tools that record the delayed deletion";
    ASSERT_TRUE(isOk(platform::makeDirs(folder)));
    std::filesystem::copy_file(agentProgram(), program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Every tool succeeds and prints nothing, so no removal step fails because of its tool. A test
    // that needs other output adds the tool again.
    for (const char* tool : {"reg", "schtasks", "cmd", "netsh", "ipconfig"}) tools.add(tool, 0, "");
    agent.home.agentEnv["NIMBREL_SKIP_ELEVATE"] = "";
  }
  // cmd also answers the question who is signed in; only the calls with "start" delete.
  std::vector<Args> deletions() {
    // Recorded calls hold the arguments without the program's name, so call[1] is the second
    // argument. The size check keeps shorter calls from being read past their end.
    std::vector<Args> out;
    for (const auto& call : tools.calls("cmd"))
      if (call.size() > 1 && call[1] == "start") out.push_back(call);
    return out;
  }
  // Must stay declared before program, whose initial value is built from it. The last part of the
  // path is Nimbrel, the name that leads to a deletion in the test above, so it is --msi that
  // makes the difference.
  const std::string folder = agent.home.dir.file("Program Files/Nimbrel");
  const std::string program = platform::joinPath(folder, "nimbrel-agent");
  testing::FakeTools tools;
};

TEST_F(PackageProgram, RemovalRunByThePackageLeavesTheFolderToIt) {
  Finished r = runAgentAt(program, agent.home, {"remove", "--msi", "--code", password()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kRemoved);
  EXPECT_FALSE(platform::fileExists(agent.home.configPath()));
  // That something does not happen cannot be waited for. Checking right after the exit could pass
  // simply because a started deletion had not been recorded yet.
  platform::clock().sleepFor(std::chrono::seconds(1));  // the detached start does not wait
  EXPECT_EQ(deletions(), std::vector<Args>{});
}

TEST_F(PackageProgram, AfterTheConsoleRemovedItThePackagesRemovalNeedsNoPassword) {
  // What reg query prints for the programs list with the package's entry.
  tools.add("reg", 0,
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            "{6D1F0E1B-3C22-4F7A-9E0B-2B1D5C7A9E10}\n"
            "    DisplayName    REG_SZ    Nimbrel Agent\n"
            "    DisplayVersion    REG_SZ    1.0.77\n");
  // With dry run switched off the removal steps really call the fake tools, so the agent reads the
  // reg output prepared above.
  agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
  lab.queue(agent.deviceId, {{"type", "UNINSTALL_AGENT"}});
  AgentProcess run(agent.home, {"run", "--interval", "15"}, program);
  // The agent is not stopped from here: it has to end by itself once it has carried out the order,
  // within 60 s.
  Finished r = run.wait(std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(platform::fileExists(agent.home.configPath()));
  platform::clock().sleepFor(std::chrono::seconds(1));  // the detached start does not wait
  EXPECT_EQ(deletions(), std::vector<Args>{}) << "the package's program must stay for msiexec /x";
  // Fatal, because the next step starts this very file.
  ASSERT_TRUE(platform::fileExists(program));
  // What msiexec /x runs then: no password, no prompt, success, and still no deletion of its own.
  Finished removal = runAgentAt(program, agent.home, {"remove", "--msi", "--code", ""});
  EXPECT_EQ(removal.status, 0) << removal.err;
  EXPECT_EQ(deletions(), std::vector<Args>{});
}

// The console's orders: the agent removes itself after it has reported every result.
E2E_ALONE_UNDER_WINE(ConsoleOrder);
class ConsoleOrder : public EnrolledAgentTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
    // Returning early leaves dry run on, and expectGone() leaves out the recorded calls in the
    // same case. The two conditions have to stay in step.
    if (underWine()) return;  // Wine cannot start the fake tools: dry run plans the steps
    for (const char* tool : {"reg", "schtasks", "cmd", "netsh", "ipconfig"}) tools.add(tool, 0, "");
    agent.home.agentEnv["NIMBREL_DRYRUN"] = "";
  }
  // Called at the end of each test of this group. It checks the files everywhere and the tool
  // calls only where the fake tools ran.
  void expectGone(const Finished& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(platform::fileExists(agent.home.configPath()));
    EXPECT_FALSE(platform::fileExists(agent.home.file("agent.log")));
    // The hosts file must come out of the removal exactly as SetUp wrote it.
    EXPECT_EQ(platform::readFile(agent.home.hostsPath()).value, "127.0.0.1 localhost\n");
    if (underWine()) return;
    // The lists are compared as a whole, so an extra, missing or reordered call fails. The fake
    // reg prints nothing, so the query finds no package entry here.
    EXPECT_EQ(
        tools.calls("reg"),
        (std::vector<Args>{{"delete", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel", "/f"},
                           {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"}}));
    // The agent's own task comes last and is deleted without an /End before it, unlike the status
    // icon and the guard.
    EXPECT_EQ(tools.calls("schtasks"), (std::vector<Args>{{"/End", "/TN", "Nimbrel Status Icon"},
                                                          {"/Delete", "/TN", "Nimbrel Status Icon", "/F"},
                                                          {"/End", "/TN", "Nimbrel Guard"},
                                                          {"/Delete", "/TN", "Nimbrel Guard", "/F"},
                                                          {"/Delete", "/TN", "Nimbrel Agent", "/F"}}));
  }
  testing::FakeTools tools;
};

TEST_F(ConsoleOrder, UninstallAgentAfterAPingReportsBothResultsFirst) {
  lab.queue(agent.deviceId, {{"type", "PING"}});
  lab.queue(agent.deviceId, {{"type", "UNINSTALL_AGENT"}});
  // Queued behind the removal order on purpose: its "pong" has to arrive too, which shows that the
  // agent finishes the whole batch before it goes.
  lab.queue(agent.deviceId, {{"type", "PING"}});
  AgentProcess run(agent.home, {"run", "--interval", "15"});
  Finished r = run.wait(std::chrono::seconds(60));
  expectGone(r);
  Json res = results();
  // Fatal, because the lines below index the three results. They are expected in the order in
  // which the commands were queued.
  ASSERT_EQ(res.size(), 3u) << res;
  EXPECT_EQ(res[0].value("result", ""), "pong");
  EXPECT_EQ(res[1].value("result", ""), "Nimbrel is removing itself from this device");
  EXPECT_EQ(res[1].value("ok", false), true);
  EXPECT_EQ(res[2].value("result", ""), "pong");
  // One heartbeat for all three commands: the agent does not check in again before it removes
  // itself.
  EXPECT_EQ(lab.device(agent.deviceId).value("heartbeats", 0), 1);
}

// Five intervals of at least 15 s: this test takes about 80 s.
TEST_F(ConsoleOrder, SixthRefusedCheckInRemovesTheAgent) {
  NIMBREL_SKIP_UNDER_WINE(
      "six check-ins do not fit in ctest's 240 s: under Wine on this shared machine a refused "
      "check-in cycle took 37 to 70 s (3 to 4 of them in 150 to 220 s)");
  // The fault covers only the heartbeat path and only this device.
  lab.admin("POST", "/admin/faults", {{"mode", "revoked"}, {"path", "/agent/heartbeat"}, {"device", agent.deviceId}});
  AgentProcess run(agent.home, {"run", "--interval", "15"});
  // Six check-ins have five pauses between them, 5 x 15 s = 75 s at least, so the 60 s allowed in
  // the other tests would be too short.
  Finished r = run.wait(std::chrono::seconds(150));
  expectGone(r);
  Json faults = lab.admin("GET", "/admin/faults");
  ASSERT_EQ(faults.size(), 1u);
  // Exactly six: fewer would mean that the agent gave up too early, more that it went on after the
  // limit.
  EXPECT_EQ(faults[0].value("hits", 0), 6);
}

}  // namespace
}  // namespace nimbrel::e2e
