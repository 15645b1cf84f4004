/*
 * Drives runCommand with commands signed by a key made for the test and checks what comes back:
 * the ok flag, the exact result text and the requests left for the heartbeat. The fixture holds
 * the clock at 1700000000, so a timestamp of that value is fresh and the others are offsets from
 * it. Nearly every test sends its command through signedCommand, which lets a refusal be traced to
 * the one thing the test changed. The large table also swaps external tools and the server for
 * recorders and compares the tool calls in order. Protection state is shared by the whole process,
 * so the test that turns it on also clears it.
 */
#include "checkin/remote_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/crypto.h"
#include "platform/files.h"
#include "presence/notify.h"
#include "protection/blocklist_sync.h"
#include "protection/isolation_calls.h"
#include "protection/protection_state.h"
#include "support/server_recorder.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

// GoogleTest builds a new fixture for each test, so a test may change config, as the empty-key
// check does, without affecting the next one.
class RunCommand : public ::testing::Test {
 protected:
  // Only the public half goes into config, base64-encoded as the agent reads it; the seed stays in
  // the fixture to play the server's part in signing.
  void SetUp() override {
    server = newKeyPair().value;
    config.deviceId = "dev-1";
    config.serverPublicKey = base64Encode(std::string(server.publicKey.begin(), server.publicKey.end()));
  }
  // The device name enters only the signed text, not the Command itself. Passing "dev-2" therefore
  // gives a command that looks the same but whose signature fails against config.deviceId "dev-1".
  Command signedCommand(const std::string& type, int64_t ts, const std::string& payload = "",
                        const std::string& forDevice = "dev-1") {
    Command c{"cmd-1", type, payload, ts, ""};
    c.sig = base64Encode(signMessage(server.seed, commandSignedText(c, forDevice)));
    return c;
  }
  testing::FakeClock clock{1700000000};
  Ed25519KeyPair server;
  Config config;
};

// Both ends of the window are inclusive: 1699999400 and 1700000600 pass, while 1699999399 and
// 1700000601 are refused. The INT64 extremes guard the arithmetic, because a plain now - INT64_MIN
// overflows a signed 64-bit value and could make a wild timestamp look fresh.
TEST_F(RunCommand, FreshnessWindowIsSixHundredSecondsEitherWay) {
  const int64_t now = 1700000000;
  const std::vector<std::pair<int64_t, bool>> cases = {{now, true},        {now - 600, true},  {now + 600, true},
                                                       {now - 601, false}, {now + 601, false}, {INT64_MIN, false},
                                                       {INT64_MAX, false}};
  for (const auto& [ts, accepted] : cases) {
    CommandOutcome out = runCommand(config, signedCommand("PING", ts));
    EXPECT_EQ(out.ok, accepted) << ts;
    EXPECT_EQ(out.result, accepted ? "pong" : "command is stale; refused") << ts;
  }
}

// The same command with timestamp 1 is used twice. While its signature holds, the answer is about
// age; once the payload changes, the signature message wins although the command is still stale,
// which fixes the order of the two checks.
TEST_F(RunCommand, SignatureIsCheckedBeforeTheTime) {
  Command stale = signedCommand("PING", 1);
  EXPECT_EQ(runCommand(config, stale).result, "command is stale; refused");
  stale.payload = "changed";
  EXPECT_EQ(runCommand(config, stale).result, "signature did not verify; command refused");
  EXPECT_EQ(runCommand(config, signedCommand("PING", 1700000000, "", "dev-2")).result,
            "signature did not verify; command refused");
  // A missing server key must refuse the command, not skip verification. The command here is fresh
  // and correctly signed, so the empty key is the only cause.
  config.serverPublicKey = "";
  EXPECT_EQ(runCommand(config, signedCommand("PING", 1700000000)).result, "signature did not verify; command refused");
}

// Each of these is signed and fresh, so it gets past the earlier checks and is refused on its type
// alone. Case and a trailing space count, and the empty type is refused like any other unknown
// word.
TEST_F(RunCommand, TypesAreMatchedExactly) {
  for (const std::string type : {"ping", "Ping", "PING ", "", "FORMAT_DISK"}) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_FALSE(out.ok) << type;
    EXPECT_EQ(out.result, "unknown command type; refused") << type;
  }
}

TEST_F(RunCommand, DryRunRestartsOnlySayWhatTheyWouldDo) {
  testing::EnvOverride env;
  // No tool recorder stands in for the shutdown tool in this test, so the variable has to be set
  // before the first restart command is run.
  env.set("NIMBREL_DRYRUN", "1");
  EXPECT_EQ(runCommand(config, signedCommand("RESTART_DEVICE", 1700000000)).result,
            "dry run: would restart this computer in 1 minute");
  EXPECT_EQ(runCommand(config, signedCommand("CANCEL_RESTART", 1700000000)).result,
            "dry run: would cancel the pending restart");
}

// No policy is set here; the test relies on protection being off in the shared state, which is why
// the scan queue test clears its policy at the end.
TEST_F(RunCommand, ScansAreRefusedWhileProtectionIsOff) {
  for (const std::string type : {"SCAN_QUICK", "SCAN_FULL"}) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.result, "Advanced Protection is not included for this device, so the agent does not scan it");
  }
}

// The command only asks: the heartbeat removes the agent after every result is reported.
TEST_F(RunCommand, UninstallAgentLeavesTheRemovalToTheHeartbeat) {
  CommandOutcome out = runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000));
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.result, "Nimbrel is removing itself from this device");
  EXPECT_TRUE(out.requests.uninstall);
  // The request belongs to one outcome: a PING run after the uninstall must not carry it over.
  EXPECT_FALSE(runCommand(config, signedCommand("PING", 1700000000)).requests.uninstall);
  // Refused before any action: a command signed for another device asks for nothing.
  EXPECT_FALSE(runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000, "", "dev-2")).requests.uninstall);
  // 601 seconds old is one second past the window, the nearest stale value.
  EXPECT_FALSE(runCommand(config, signedCommand("UNINSTALL_AGENT", 1700000000 - 601)).requests.uninstall);
}

// Both only ask; the heartbeat updates, then restarts, after every result is reported.
TEST_F(RunCommand, UpdateAndRestartAgentLeaveTheirRequestsForTheHeartbeat) {
  struct Row {
    const char* type;
    bool ok, update, restart;
    const char* result;
  };
  // RESTART_AGENT sets the update flag as well as its own, so the heartbeat has both to act on.
  // The build number is written out in the expected texts and has to agree with the one the agent
  // reports.
  const Row rows[] = {
      {"UPDATE_AGENT", true, true, false, "checking for a newer build now (running build 77)"},
      {"RESTART_AGENT", true, true, true,
       "restarting Nimbrel on this device (running build 77); it reloads its settings and block list when it starts "
       "again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    CommandOutcome out = runCommand(config, signedCommand(row.type, 1700000000));
    EXPECT_EQ(out.ok, row.ok);
    EXPECT_EQ(out.result, row.result);
    EXPECT_EQ(out.requests.update, row.update);
    EXPECT_EQ(out.requests.restart, row.restart);
    EXPECT_FALSE(out.requests.uninstall);
    // Refused before any action: a stale command asks for nothing.
    CommandOutcome stale = runCommand(config, signedCommand(row.type, 1700000000 - 601));
    EXPECT_FALSE(stale.requests.update || stale.requests.restart);
  }
}

// Every command word with the tools it starts, in order, and the result the console reads.
// The status icon's files are new in each row's sandbox, so a notice also grants users read
// access to its file.
TEST_F(RunCommand, EachCommandWordsToolCallsAndResult) {
  using testing::Calls;
  // The self-test runs this same program as a child, so its path differs from build to build and
  // must be looked up for both the scripted answer and the expected call.
  const std::string program = platform::ownProgramPath().value;
  const char* const warning = "Your IT security team is restarting this computer in 1 minute. Save your work now.";
  const char* const selfTestPassed =
      "Nimbrel agent self-test\n\n0 problem(s). Copy this whole output to your Nimbrel "
      "support contact if anything failed.";
  const char* const elevation = "The requested operation requires elevation.";
  // Builds a block list as the server would send it. The signature covers the version, the device
  // and the domains, so "dev-1" must stay equal to config.deviceId or the list would not verify.
  auto signedList = [this](int64_t version, const std::vector<std::string>& domains) {
    return Json{{"version", version},
                {"domains", domains},
                {"sig", base64Encode(signMessage(server.seed, blocklistSignedText(version, "dev-1", domains)))}};
  };
  // The isolation helpers list arguments without the tool's name, which is put in front here on a
  // copy. The row where the "state" call fails expects the same list as the successful one, so a
  // failing call does not cut the sequence short.
  auto netsh = [](Calls calls) {
    for (auto& call : calls) call.insert(call.begin(), "netsh");
    return calls;
  };
  // A tool may have several answers. With {"netsh", 0, ...} followed by {"netsh", 1, elevation,
  // "state"}, the call that has the argument "state" fails with status 1 and the other netsh calls
  // succeed.
  struct Answer {
    std::string tool;
    int exitCode;
    std::string output;
    std::string whenArg = "";  // empty: every call
  };
  // Contains is for the diagnostics row, whose result holds more than the one line that can be
  // predicted.
  enum class Match { Whole, Contains };
  struct Row {
    const char* type;
    std::string payload;
    std::vector<Answer> answers;
    Json blocklist;  // the server's answer to the block list fetch; null: no answer
    bool ok;
    std::string result;
    Match match;
    // A function rather than a plain list, because the rows are built before the loop creates the
    // sandbox that decides where the notice file lies.
    std::function<Calls(const std::string& notice)> calls;  // given the notice file's path
  };
  auto none = [](const std::string&) { return Calls{}; };
  const Row rows[] = {
      {"PING", "", {}, nullptr, true, "pong", Match::Whole, none},
      {"UPDATE_AGENT", "", {}, nullptr, true, "checking for a newer build now (running build 77)", Match::Whole, none},
      {"UNINSTALL_AGENT", "", {}, nullptr, true, "Nimbrel is removing itself from this device", Match::Whole, none},
      {"SCAN_QUICK",
       "",
       {},
       nullptr,
       false,
       "Advanced Protection is not included for this device, so the agent does not scan it",
       Match::Whole,
       none},
      {"RESTART_DEVICE",
       "",
       {{"msg.exe", 0, ""}, {"shutdown", 0, ""}},
       nullptr,
       true,
       "this computer restarts in 1 minute; the user was told to save their work",
       Match::Whole,
       [&](const std::string& notice) {
         // S-1-5-32-545 is the built-in Users group, named by its identifier because the group's
         // name varies with the Windows language. The user is told first and the restart is
         // scheduled after that; 60 seconds matches the "1 minute" in the warning.
         return Calls{{"icacls", notice, "/grant", "*S-1-5-32-545:R"},
                      {"msg.exe", "*", "/TIME:120", std::string("Nimbrel\r\n\r\n") + warning},
                      {"shutdown", "/r", "/f", "/t", "60", "/c", warning}};
       }},
      {"RESTART_DEVICE",
       "",
       {{"shutdown", 1190, "A system shutdown has already been scheduled.(1190)\r\n"}},
       nullptr,
       false,
       "could not schedule the restart: exit status 1190: A system shutdown has already been scheduled.(1190)",
       Match::Whole,
       [&](const std::string& notice) {
         // The notice has already gone out when shutdown refuses, so the calls equal those of the
         // successful row. The result joins the exit status and the tool's output, without its
         // trailing line break.
         return Calls{{"icacls", notice, "/grant", "*S-1-5-32-545:R"},
                      {"msg.exe", "*", "/TIME:120", std::string("Nimbrel\r\n\r\n") + warning},
                      {"shutdown", "/r", "/f", "/t", "60", "/c", warning}};
       }},
      {"CANCEL_RESTART",
       "",
       {{"shutdown", 0, ""}},
       nullptr,
       true,
       "the pending restart was cancelled",
       Match::Whole,
       [](const std::string&) {
         return Calls{{"shutdown", "/a"}};
       }},
      {"CANCEL_RESTART",
       "",
       {{"shutdown", 1116, "Unable to abort the system shutdown.(1116)"}},
       nullptr,
       false,
       "no restart was pending, or it could not be cancelled",
       Match::Whole,
       [](const std::string&) {
         // The call is the same whether or not a restart was pending; only the exit status changes
         // the outcome, and the tool's own text is not passed on.
         return Calls{{"shutdown", "/a"}};
       }},
      {"ISOLATE_DEVICE",
       "",
       {{"netsh", 0, "Ok.\n"}},
       nullptr,
       true,
       "device isolated; it can reach only the Nimbrel server and DNS",
       Match::Whole,
       [&](const std::string&) { return netsh(testing::isolationCalls("127.0.0.1")); }},
      {"ISOLATE_DEVICE",
       "",
       {{"netsh", 0, "Ok.\n"}, {"netsh", 1, elevation, "state"}},
       nullptr,
       false,
       std::string("netsh advfirewall set allprofiles state on: exit status 1 ") + elevation,
       Match::Whole,
       [&](const std::string&) { return netsh(testing::isolationCalls("127.0.0.1")); }},
      {"RELEASE_DEVICE",
       "",
       {{"netsh", 0, "Ok.\n"}},
       nullptr,
       true,
       "device released; normal network access restored",
       Match::Whole,
       [&](const std::string&) {
         // The order matters to the comparison: the delete call is expected before the one that
         // restores the policy.
         return netsh({testing::kDeleteArgs, testing::kReleasePolicyArgs});
       }},
      {"SHOW_NOTIFICATION",
       R"({"Title":"IT desk","message":"Patch tonight"})",
       {{"msg.exe", 0, ""}},
       nullptr,
       true,
       "shown",
       Match::Whole,
       [](const std::string& notice) {
         // The payload spells "Title" with a capital and "message" without, and both still reach
         // the user, joined by a blank line.
         return Calls{{"icacls", notice, "/grant", "*S-1-5-32-545:R"},
                      {"msg.exe", "*", "/TIME:120", "IT desk\r\n\r\nPatch tonight"}};
       }},
      {"RESTART_PROMPT",
       R"({"notes":"Faster scans"})",
       {},
       nullptr,
       true,
       "the user was shown the update details and asked: restart now, in 1 hour, or tonight at 8 PM (waiting for "
       "their choice)",
       Match::Whole,
       [](const std::string& notice) {
         // The prompt travels through the notice file alone, so the access grant is the one tool
         // call and msg.exe is not started.
         return Calls{{"icacls", notice, "/grant", "*S-1-5-32-545:R"}};
       }},
      {"COLLECT_DIAGNOSTICS",
       "",
       {{"cmd", 0, "\r\nMicrosoft Windows [Version 10.0.19045.4046]\r\n"}},
       nullptr,
       true,
       R"("os_version": "Microsoft Windows [Version 10.0.19045.4046]")",
       Match::Contains,
       [](const std::string&) {
         // The answer has a line break before and after the version line; the expected value has
         // neither, so both must be stripped.
         return Calls{{"cmd", "/c", "ver"}};
       }},
      {"RUN_SELFTEST",
       "",
       {{program, 0, std::string("\r\n") + selfTestPassed + "\r\n"}},
       nullptr,
       true,
       selfTestPassed,
       Match::Whole,
       [&](const std::string&) {
         return Calls{{program, "selftest"}};
       }},
      {"RUN_SELFTEST",
       "",
       {{program, 1, "Nimbrel agent self-test\n\n10 problem(s)."}},
       nullptr,
       false,
       "Nimbrel agent self-test\n\n10 problem(s).",
       Match::Whole,
       [&](const std::string&) {
         // "10 problem(s)." contains the text "0 problem(s).", so a search for that phrase would
         // wrongly pass this run. The row expects failure, with the child's report handed on
         // unchanged.
         return Calls{{program, "selftest"}};
       }},
      {"UPDATE_BLOCKLIST",
       "",
       {},
       signedList(3, {"ads.example", "track.example"}),
       true,
       "block list v3, 2 domains",
       Match::Whole,
       none},
      {"UPDATE_BLOCKLIST", "", {}, nullptr, false, "no answer from the server", Match::Whole, none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.result.substr(0, 40));
    // New recorders and a new sandbox for each row keep one row's calls, answers and notice file
    // out of the next.
    testing::AgentSandbox sandbox;
    testing::ToolRecorder tools;
    testing::ServerRecorder console;
    for (const Answer& a : row.answers) tools.answer(a.tool, a.exitCode, a.output, a.whenArg);
    // A null list registers no answer, which is how the last row gets "no answer from the server".
    if (!row.blocklist.is_null()) console.answer("GET", "/agent/blocklist", row.blocklist);
    // The host here must match the address given to isolationCalls in the rows above; the port is
    // not part of that address.
    config.server = "http://127.0.0.1:8443";
    CommandOutcome out = runCommand(config, signedCommand(row.type, 1700000000, row.payload));
    EXPECT_EQ(out.ok, row.ok);
    if (row.match == Match::Whole) {
      EXPECT_EQ(out.result, row.result);
    } else {
      EXPECT_NE(out.result.find(row.result), std::string::npos) << out.result;
    }
    // The notice path is asked for while the row's sandbox is still in place, so it is the path
    // the command itself used.
    EXPECT_EQ(tools.calls(), row.calls(notifyPath()));
  }
}

// A self-test child that never ends is cut off at its time limit, and says so.
TEST_F(RunCommand, ASelfTestThatHangsIsCutOffAndFails) {
  testing::ToolRecorder tools;
  tools.hang(platform::ownProgramPath().value);
  CommandOutcome out = runCommand(config, signedCommand("RUN_SELFTEST", 1700000000));
  EXPECT_FALSE(out.ok);
  // The time-out note goes on a line of its own after the child's output, even when there is none,
  // hence the leading line break.
  EXPECT_EQ(out.result, "\nself-test did not finish: killed after time-out");
}

TEST_F(RunCommand, ScansAreQueuedFourDeepAndAllReportStarted) {
  // The queue is shared by the process, so anything left in it would take up some of the four
  // places. An empty string means nothing is waiting.
  while (!protection().takeScanRequest().empty()) {
  }
  ProtectPolicy on;
  on.on = 1;
  protection().setPolicy(on);
  // Five requests for four places: the queue keeps full, full, quick, full in order of arrival,
  // and the fifth is dropped though its result reads the same. Repeated kinds are not merged.
  const std::vector<std::string> types = {"SCAN_FULL", "SCAN_FULL", "SCAN_QUICK", "SCAN_FULL", "SCAN_FULL"};
  for (const auto& type : types) {
    CommandOutcome out = runCommand(config, signedCommand(type, 1700000000));
    EXPECT_TRUE(out.ok) << type;
    EXPECT_EQ(out.result,
              std::string(type == "SCAN_FULL" ? "full" : "quick") +
                  " scan started; the result appears under Protection on this device page when it finishes");
  }
  std::vector<std::string> queued;
  for (std::string kind; !(kind = protection().takeScanRequest()).empty();) queued.push_back(kind);
  EXPECT_EQ(queued, (std::vector<std::string>{"full", "full", "quick", "full"}));
  // Puts protection back to off for tests that run later in this process.
  protection().clearPolicy();
}

}  // namespace
}  // namespace nimbrel
