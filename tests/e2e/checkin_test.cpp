// The background agent through the built program: check-in, commands, stop, log.
#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/enrolled_agent.h"

namespace nimbrel::e2e {
namespace {

using CheckIn = EnrolledAgentTest;

TEST_F(CheckIn, OneHeartbeatThenAStopSignalEndsCleanly) {
  Finished r = agent.runUntil(heartbeatsReach(1));
  EXPECT_EQ(r.status, 0) << r.err;
  Json body = lab.device(agent.deviceId).value("last_heartbeat", Json());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The complete list of keys is compared, so a field added to or dropped from the heartbeat has
  // to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_version", "blocklist_version", "hosts_enforced", "isolated",
                                            "os_version", "user"}));
  EXPECT_EQ(body.value("agent_version", ""), "1.0.1 (build 77)");
  const std::string log = agent.log();
  EXPECT_NE(log.find("Nimbrel agent 1.0.1 (build 77) started for Acme Ltd (device " + agent.deviceId + ")\n"),
            std::string::npos);
  EXPECT_NE(log.find("stopping; the block list stays in place\n"), std::string::npos) << log;
  // Each line carries the local date and time.
  EXPECT_EQ(log[4], '/');
  // A prefix such as "2026/03/01 08:15:00 " has its first slash at index 4. The date, a space and
  // the time fill indexes 0 to 18, which puts the closing space at 19.
  EXPECT_EQ(log[19], ' ');
  // The status file follows the check-in.
  auto status = parseJson(platform::readFile(agent.home.file("status.json")).value);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value.value("company", ""), "Acme Ltd");
  EXPECT_GT(status.value.value("last", 0), 0);
  // The fallback is the opposite of the expected value, so a missing key fails the check instead
  // of passing unnoticed.
  EXPECT_EQ(status.value.value("protect", true), false);
  // Dry run: no alive file.
  EXPECT_FALSE(platform::fileExists(agent.home.file("alive")));
}

TEST_F(CheckIn, CommandsAreCheckedThenRunAndReportedInOrder) {
  // The results are matched to the commands by position, so a command added here shifts the
  // indexes used below.
  lab.queue(agent.deviceId, {{"type", "PING"}});
  lab.queue(agent.deviceId, {{"type", "PING"}, {"forge", true}});
  // A command meant for another device is refused with the same message as a forged one.
  lab.queue(agent.deviceId, {{"type", "PING"}, {"target", "dev-someone-else"}});
  // The two ages probe both sides of the time window: 601 in the past is refused, while 600 in the
  // future still runs. Any delay before the agent handles them makes the first older and brings
  // the second closer to now, so neither result depends on speed.
  lab.queue(agent.deviceId, {{"type", "PING"}, {"age", 601}});
  lab.queue(agent.deviceId, {{"type", "PING"}, {"age", -600}});
  // Command types are case-sensitive: "ping" is correctly signed but unknown.
  lab.queue(agent.deviceId, {{"type", "ping"}});
  lab.queue(agent.deviceId, {{"type", "COLLECT_DIAGNOSTICS"}});
  lab.queue(agent.deviceId, {{"type", "SHOW_NOTIFICATION"}, {"payload", "{\"message\":\"Patch tonight\"}"}});
  Finished r = agent.runUntil(resultsReach(8));
  EXPECT_EQ(r.status, 0);
  Json res = results();
  ASSERT_EQ(res.size(), 8u);
  // Covers the first six commands. The results of the last two are checked separately, since
  // diagnostics vary and the notification also leaves a file.
  const std::vector<std::pair<bool, std::string>> want = {
      {true, "pong"},
      {false, "signature did not verify; command refused"},
      {false, "signature did not verify; command refused"},
      {false, "command is stale; refused"},
      {true, "pong"},
      {false, "unknown command type; refused"},
  };
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(res[i].value("ok", !want[i].first), want[i].first) << i;
    EXPECT_EQ(res[i].value("result", ""), want[i].second) << i;
  }
  // The result is itself JSON held in a string, so it needs parsing a second time. The field count
  // is exact and changes with any field added to the diagnostics.
  auto diagnostics = parseJson(res[6].value("result", ""));
  ASSERT_TRUE(diagnostics.ok());
  EXPECT_EQ(diagnostics.value.size(), 17u);
  EXPECT_EQ(diagnostics.value.value("company", ""), "Acme Ltd");
  EXPECT_EQ(res[7].value("result", ""), "shown");
  auto notice = parseJson(platform::readFile(agent.home.file("notify.json")).value);
  ASSERT_TRUE(notice.ok());
  EXPECT_EQ(notice.value.value("title", ""), "Nimbrel");
  EXPECT_EQ(notice.value.value("message", ""), "Patch tonight");
  EXPECT_NE(agent.log().find("command PING: ok=true\n"), std::string::npos);
  EXPECT_NE(agent.log().find("command ping: ok=false\n"), std::string::npos);
}

TEST_F(CheckIn, RestartPromptWritesTheRestartRecord) {
  std::string id = lab.queue(agent.deviceId, {{"type", "RESTART_PROMPT"}, {"payload", "{\"notes\":\"Faster scans\"}"}});
  Finished r = agent.runUntil(resultsReach(1));
  EXPECT_EQ(results()[0].value("result", ""),
            "the user was shown the update details and asked: restart now, in 1 hour, or tonight at 8 PM (waiting for "
            "their choice)");
  const std::string text = platform::readFile(agent.home.file("notify.json")).value;
  auto record = parseJson(text);
  ASSERT_TRUE(record.ok()) << text;
  // rfind with position 0 tests for a prefix. The comparison stops at "ts" because its value
  // changes with every run, while the key order and the absence of spaces before it are fixed. The
  // payload's "notes" arrive as "message".
  EXPECT_EQ(text.rfind("{\"id\":\"" + id +
                           "\",\"kind\":\"restart\",\"message\":\"Faster scans\",\"title\":\"Nimbrel "
                           "update\",\"ts\":",
                       0),
            0u)
      << text;
}

TEST_F(CheckIn, CompanyChangeIsTakenOverAndSaved) {
  lab.admin("POST", "/admin/devices/" + agent.deviceId, {{"company", "Globex"}});
  agent.runUntil(heartbeatsReach(1));
  // The console can count the heartbeat before the agent has dealt with the answer, so the saved
  // name is polled for rather than read once.
  EXPECT_TRUE(waitUntil([&] { return agent.state().tenant == "Globex"; }, std::chrono::seconds(5)));
  EXPECT_NE(agent.log().find("this device now belongs to Globex\n"), std::string::npos);
}

// Replies answer restart prompts that an earlier run of the agent issued: the waiting prompts
// outlive the restart, and a reply for any other id or with an answer the prompt never offers
// is removed without reaching the console.
TEST_F(CheckIn, RepliesAndTamperNotesAreDeliveredAndRemoved) {
  const std::string a = lab.queue(agent.deviceId, {{"type", "RESTART_PROMPT"}});
  const std::string b = lab.queue(agent.deviceId, {{"type", "RESTART_PROMPT"}});
  // The first run issues both prompts and ends, leaving results 0 and 1 at the console. The
  // replies are then written while no agent is running.
  agent.runUntil(resultsReach(2));
  const std::string replies = agent.home.file("replies");
  ASSERT_TRUE(isOk(platform::makeDirs(replies)));
  // An ASSERT inside a lambda returns from the lambda alone: a failed write is recorded, but the
  // test carries on.
  auto reply = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(replies, name), text)));
  };
  // Written before file 1 on purpose: results 2 and 3 must follow the file names, a before b, and
  // not the order of writing.
  reply("1700000000000000002.json", R"({"id":")" + b + R"(","choice":"remind me in 1 hour"})");
  // The capitalised keys must be accepted just like the lower-case ones.
  reply("1700000000000000001.json", R"({"ID":")" + a + R"(","Choice":"restart now"})");
  reply("1700000000000000003.json", R"({"id":"","choice":"x"})");
  reply("1700000000000000004.json", "not json");
  reply("1700000000000000005.json", R"({"id":")" + a + R"(","choice":"restart at Mon 20:00"})");  // a has its answer
  reply("1700000000000000006.json", R"({"id":"cmd-never-asked","choice":"restart now"})");
  // Prompt b is still waiting, since a reminder does not end the wait, so this reply can be
  // refused for its text alone.
  reply("1700000000000000007.json", R"({"id":")" + b + R"(","choice":"Call IT on 555-0100"})");
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.file("tamper.txt"),
                                       "2026-03-01T08:15:00Z agent task was deleted\n"
                                       "2026-03-01T08:16:00Z agent task was disabled\n")));
  // A stop cuts a check-in short (what it did not deliver waits for the next run), so the run
  // is stopped only once the check-in has handled every reply and delivered the tamper notes;
  // the forged replies leave no result to wait for.
  agent.runUntil([&] {
    // Four results are the two prompts plus the two accepted replies; the other five files add
    // none.
    return resultsReach(4)() && platform::listDir(replies).value.empty() &&
           !lab.device(agent.deviceId).value("tamper", Json::array()).empty() &&
           !platform::fileExists(agent.home.file("tamper.txt"));
  });
  Json res = results();
  ASSERT_EQ(res.size(), 4u);
  EXPECT_EQ(res[2].value("id", ""), a);
  EXPECT_EQ(res[2].value("result", ""), "the user chose: restart now");
  EXPECT_EQ(res[3].value("id", ""), b);
  EXPECT_EQ(res[3].value("result", ""), "the user chose: remind me in 1 hour");
  EXPECT_TRUE(platform::listDir(replies).value.empty());
  Json tamper = lab.device(agent.deviceId).value("tamper", Json::array());
  // The file goes out as a single note with both lines in it, not as one note per line.
  ASSERT_EQ(tamper.size(), 1u);
  EXPECT_EQ(tamper[0].value("what", ""),
            "2026-03-01T08:15:00Z agent task was deleted\n2026-03-01T08:16:00Z agent task was disabled\n");
  EXPECT_FALSE(platform::fileExists(agent.home.file("tamper.txt")));
}

TEST_F(CheckIn, EmptyTamperFileIsNeitherSentNorDeleted) {
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.file("tamper.txt"), "")));
  agent.runUntil(heartbeatsReach(1));
  EXPECT_TRUE(lab.device(agent.deviceId).value("tamper", Json::array()).empty());
  // A file whose notes were delivered is removed, as in the test above; an empty one has nothing
  // to deliver and stays.
  EXPECT_TRUE(platform::fileExists(agent.home.file("tamper.txt")));
}

TEST_F(CheckIn, LogIsRotatedOnlyAboveOneMebibyte) {
  const std::string log = agent.home.file("agent.log");
  // Exactly 1 MiB, the largest size that must not rotate; the second half of the test uses one
  // byte more.
  ASSERT_TRUE(isOk(platform::writeFile(log, std::string(1048576, 'x'))));
  agent.runUntil(heartbeatsReach(1));
  EXPECT_FALSE(platform::fileExists(log + ".old"));
  EXPECT_GT(platform::fileInfo(log)->size, 1048576u);  // appended to, not rotated

  ASSERT_TRUE(isOk(platform::writeFile(log, std::string(1048577, 'y'))));
  // The console's count runs on across agent runs, so waiting for 2 means one new heartbeat from
  // this second run.
  agent.runUntil(heartbeatsReach(2));
  // The old log keeps its exact size, which shows that it was rotated before this run wrote its
  // first line.
  EXPECT_EQ(platform::fileInfo(log + ".old")->size, 1048577u);
  EXPECT_LT(platform::fileInfo(log)->size, 4096u);
}

// Three check-ins at the 15-second floor: about 35 seconds of real time.
TEST_F(CheckIn, ThreeRefusalsInARowMarkTheDeviceRemoved) {
  // Known text from before the agent's changes, so that the end of the test can demand the very
  // same content back.
  ASSERT_TRUE(isOk(platform::writeFile(agent.home.hostsPath(), "127.0.0.1 localhost\n")));
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/blocklist", {{"version", 1}, {"domains", {"ads.example"}}});
  agent.runUntil(heartbeatsReach(1));
  // Without this check the later comparison would also pass if the block list had never been
  // applied.
  ASSERT_NE(platform::readFile(agent.home.hostsPath()).value.find("ads.example"), std::string::npos);

  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/revoke", Json::object());
  const std::string status = agent.home.file("status.json");
  Finished r = agent.runUntil(
      [&] {
        // The file may be absent or incomplete at this moment; a failed parse counts as "not yet"
        // and the condition is tried again.
        auto parsed = parseJson(platform::readFile(status).value);
        return parsed.ok() && parsed.value.value("removed", false);
      },
      std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0);
  Config c = agent.state();
  // Removal undoes what enrolment brought about: enforcement is off, the list version is back to 0
  // and the hosts file has its first content again.
  EXPECT_TRUE(c.removed);
  EXPECT_FALSE(c.hostsEnforced);
  EXPECT_EQ(c.blocklistVersion, 0);
  EXPECT_EQ(platform::readFile(agent.home.hostsPath()).value, "127.0.0.1 localhost\n");
  auto notice = parseJson(platform::readFile(agent.home.file("notify.json")).value);
  ASSERT_TRUE(notice.ok());
  EXPECT_EQ(notice.value.value("title", ""), "Nimbrel protection has ended");
  const std::string log = agent.log();
  size_t refusals = 0;
  for (size_t p = 0;
       (p = log.find("this device is no longer enrolled; run 'nimbrel-agent enroll' again", p)) != std::string::npos;
       ++p)
    ++refusals;
  // An exact count: two refusals must not be enough, and the agent must not go on checking in
  // after the third.
  EXPECT_EQ(refusals, 3u);
  EXPECT_NE(log.find("check-in failed: not enrolled or revoked\n"), std::string::npos);
}

// `stop` asks through the stop event (on this host: the agent's process id file and SIGTERM)
// and waits for the agent to end; the block list stays.
TEST_F(CheckIn, StopCommandEndsTheRunningAgentAfterItsCheckIn) {
  NIMBREL_SKIP_UNDER_WINE(
      "the Windows stop event is tested by scripts/wine-stop; this test follows the process id file");
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/blocklist", {{"version", 1}, {"domains", {"ads.example"}}});
  // Started directly rather than through runUntil, because the agent has to keep running while a
  // second process issues `stop`.
  AgentProcess run(agent.home, {"run", "--interval", "15"});
  ASSERT_TRUE(waitUntil(heartbeatsReach(1), std::chrono::seconds(30))) << agent.log();
  // Each wait secures something needed later: `stop` finds the agent through the process id file,
  // and the hosts file can keep its entries only if they were applied before the stop.
  ASSERT_TRUE(waitUntil([&] { return platform::fileExists(agent.home.file("agent.pid")); }, std::chrono::seconds(5)));
  ASSERT_TRUE(waitUntil([&] { return agent.state().hostsEnforced; }, std::chrono::seconds(10)));

  const auto before = std::chrono::steady_clock::now();
  Finished stop = runAgent(agent.home, {"stop"});
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "");
  EXPECT_EQ(stop.err, "");
  // Collects the agent's own exit status, since the status of `stop` says nothing about how the
  // agent ended.
  Finished r = run.wait(std::chrono::seconds(10));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(agent.log().find("stopping; the block list stays in place\n"), std::string::npos) << agent.log();
  EXPECT_NE(platform::readFile(agent.home.hostsPath()).value.find("0.0.0.0 ads.example"), std::string::npos);
  // The agent removes its process id file on the way out, so the second `stop` finds no process to
  // signal.
  EXPECT_FALSE(platform::fileExists(agent.home.file("agent.pid")));

  // With no agent running, `stop` has nothing to wait for.
  Finished again = runAgent(agent.home, {"stop"}, "", std::chrono::seconds(10));
  EXPECT_EQ(again.status, 0);
}

TEST_F(CheckIn, RunWithoutStateFileFails) {
  // The fixture has already enrolled the device, so deleting the state file is what makes it look
  // unenrolled.
  ASSERT_TRUE(isOk(platform::removeFile(agent.home.configPath())));
  Finished r = runAgent(agent.home, {"run"});
  EXPECT_EQ(r.status, 1);
  // The message is checked in two pieces, its start and its end, because the path and the system's
  // error text between them vary.
  EXPECT_EQ(r.err.rfind("nimbrel-agent: not enrolled yet (open ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("). Run: nimbrel-agent enroll --server URL --code CODE\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel::e2e
