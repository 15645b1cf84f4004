/*
 * Takes a notification from its raw text to both places it is delivered: a JSON record in
 * notify.json and the arguments of msg.exe, whose starts a ToolRecorder captures. The text
 * cleaners and the JSON coding are tested alone first, then the whole path through a fixture that
 * supplies the data directory, the time and the tools. Because the fake clock fixes ts, whole
 * files can be compared as text. The last two tests leave that clock out: one checks that real
 * timestamps grow, the other races several writers against a reader of the same file.
 */
#include "presence/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;
using testing::ToolRecorder;

constexpr int64_t kNow = 1772719629;  // 2026-03-05T14:07:09Z
// The same instant as kNow, but in nanoseconds, which is the unit of ts in the file. It is text
// because it is spliced into the expected JSON.
const std::string kNowNanos = "1772719629000000000";

std::string repeat(char c, size_t n) { return std::string(n, c); }

/// The arguments of every msg.exe start so far (a missing msg.exe is tried too), each as
/// "[argument]\n": the third holds line feeds, and the brackets show exactly where each
/// argument starts and ends. Empty when none was tried.
std::string msgArgs(const ToolRecorder& tools) {
  std::string out;
  for (const auto& call : tools.calls("msg.exe"))
    for (const auto& a : call) out += "[" + a + "]\n";
  return out;
}

// A failed read returns a marker holding the error, so the comparison that follows fails and shows
// why, instead of reporting a bare mismatch.
std::string readNotifyFile() {
  auto text = platform::readFile(notifyPath());
  return text.ok() ? text.value : "<unreadable: " + text.status.message() + ">";
}

// One input goes through both cleaners. The expected results differ only through the length
// limits, 80 bytes for a title and 400 for a message.
struct CleanCase {
  const char* name;
  std::string input;
  std::string title;    // after cleanNotifyTitle
  std::string message;  // after cleanNotifyMessage
};

TEST(NotifyCleaning, RemovesControlsAndCutsWithoutSplittingCharacters) {
  std::string allControls;
  // Starts at 1, so NUL is not part of the input. Of these 31 codes only the line feed, 10, is
  // expected to survive.
  for (int c = 1; c < 32; ++c) allControls += static_cast<char>(c);
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  const std::string eAcute = "\xC3\xA9";    // 2 bytes
  // The limits count bytes, and a character that would cross one is dropped whole: 79 letters and
  // a 2-byte character make 81 bytes, so 79 letters remain, while 78 letters and the same
  // character make exactly 80 and stay. Controls go before the cut: 10 tabs and 85 letters must
  // give 80 letters, where cutting first would leave only 70.
  const CleanCase cases[] = {
      {"tabs and carriage return go, line feed stays", "Disk\tcheck\r\nnow", "Diskcheck\nnow", "Diskcheck\nnow"},
      {"every code below 32 but 10", allControls + "x", "\nx", "\nx"},
      {"DEL and non-ASCII are kept", "a\x7f" + eAcute, "a\x7f" + eAcute, "a\x7f" + eAcute},
      {"100 ASCII letters", repeat('a', 100), repeat('a', 80), repeat('a', 100)},
      {"1000 ASCII letters", repeat('b', 1000), repeat('b', 80), repeat('b', 400)},
      {"2-byte character straddling 80", repeat('a', 79) + eAcute, repeat('a', 79), repeat('a', 79) + eAcute},
      {"3-byte character straddling 80", repeat('a', 78) + euro, repeat('a', 78), repeat('a', 78) + euro},
      {"character ending exactly at 80", repeat('a', 78) + eAcute + "z", repeat('a', 78) + eAcute,
       repeat('a', 78) + eAcute + "z"},
      {"3-byte character straddling 400", repeat('m', 398) + euro, repeat('m', 80), repeat('m', 398)},
      {"cleaned before cut", repeat('\t', 10) + repeat('c', 85), repeat('c', 80), repeat('c', 85)},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanNotifyTitle(c.input), c.title);
    EXPECT_EQ(cleanNotifyMessage(c.input), c.message);
  }
}

// The expected texts are exact, so an empty kind or id must be left out altogether and not written
// as an empty string.
TEST(NotifyRecordJson, KeysInByteOrderAndUnsetMembersLeftOut) {
  NotifyRecord r;
  r.ts = 5;
  r.title = "T";
  r.message = "M";
  EXPECT_EQ(dumpCompact(notifyRecordToJson(r)), R"({"message":"M","title":"T","ts":5})");
  r.kind = "restart";
  r.id = "c1";
  EXPECT_EQ(dumpCompact(notifyRecordToJson(r)), R"({"id":"c1","kind":"restart","message":"M","title":"T","ts":5})");
}

TEST(NotifyRecordJson, Decodes) {
  // Member names match whatever their case ("TS", "Message"), and the unknown member "extra" is
  // ignored rather than making the record invalid.
  auto r = notifyRecordFromJson(R"({"TS":7,"title":"a","Message":"b\nc","kind":"info","id":"x","extra":1})");
  ASSERT_TRUE(r.ok()) << r.status.message();
  EXPECT_EQ(r.value.ts, 7);
  EXPECT_EQ(r.value.title, "a");
  EXPECT_EQ(r.value.message, "b\nc");
  EXPECT_EQ(r.value.kind, "info");
  EXPECT_EQ(r.value.id, "x");
  // Each of these must be an error, not a half-filled record: empty text, JSON cut short, a value
  // that is not an object, and members of the wrong type.
  for (const char* broken : {"", "{\"ts\":", "[1]", "{\"ts\":\"soon\"}", "{\"title\":3}"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(notifyRecordFromJson(broken).ok());
  }
}

// A tool with no answer set behaves as if it were not installed, so a test that wants msg.exe to
// work has to call tools.answer before it notifies. The clock stands still at kNow until a test
// advances it.
class NotifyTest : public ::testing::Test {
 protected:
  AgentSandbox sandbox;
  FakeClock clock{kNow};
  ToolRecorder tools;
};

TEST_F(NotifyTest, WritesFileAndRunsMsgWithCleanedText) {
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(notify("Disk\tcheck", "Line one\nLine two\r")));
  EXPECT_EQ(readNotifyFile(), R"({"message":"Line one\nLine two","title":"Diskcheck","ts":)" + kNowNanos + "}");
  // Title and message travel as one argument, joined by two CRLF pairs, while a line feed inside
  // the message stays a bare LF. The "*" addresses every session.
  EXPECT_EQ(msgArgs(tools), "[*]\n[/TIME:120]\n[Diskcheck\r\n\r\nLine one\nLine two]\n");
  EXPECT_EQ(notifyPath(), platform::joinPath(sandbox.dataDir(), "notify.json"));
}

// A warning worded by one user (a file's name) reaches that user's sessions only: msg.exe is
// given each session's number, never "*", and notify.json, which every session's status icon
// shows, is left as it was.
TEST_F(NotifyTest, SessionNoticeReachesOnlyThoseSessions) {
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(notifySessions("Warn\ting", "\"Call IT 555-0100.pdf.exe\" looks like a trap", {2, 5})));
  EXPECT_EQ(msgArgs(tools),
            "[2]\n[/TIME:120]\n[Warning\r\n\r\n\"Call IT 555-0100.pdf.exe\" looks like a trap]\n"
            "[5]\n[/TIME:120]\n[Warning\r\n\r\n\"Call IT 555-0100.pdf.exe\" looks like a trap]\n");
  EXPECT_FALSE(platform::fileInfo(notifyPath())) << "no box in every session through the status icon";
  // An empty session list succeeds without starting msg.exe. The recorder still holds the two
  // earlier calls, so the total must stay at two blocks, which are equally long because both
  // session numbers have one digit.
  ASSERT_TRUE(isOk(notifySessions("T", "M", {})));
  EXPECT_EQ(
      msgArgs(tools).size(),
      2 * (std::string("[2]\n[/TIME:120]\n[Warning\r\n\r\n\"Call IT 555-0100.pdf.exe\" looks like a trap]\n").size()));
}

TEST_F(NotifyTest, LongTextsAreCutInFileAndMsgAlike) {
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(notify(repeat('T', 100), repeat('m', 1000))));
  EXPECT_EQ(readNotifyFile(),
            R"({"message":")" + repeat('m', 400) + R"(","title":")" + repeat('T', 80) + R"(","ts":)" + kNowNanos + "}");
  EXPECT_EQ(msgArgs(tools), "[*]\n[/TIME:120]\n[" + repeat('T', 80) + "\r\n\r\n" + repeat('m', 400) + "]\n");
}

// Delivery counts as done when either channel works, so one failure alone is not reported. When
// both fail, the status carries the msg.exe error and not the one from the file.
TEST_F(NotifyTest, FailsOnlyWhenFileAndMsgBothFail) {
  enum class Msg { Works, Missing, Fails };
  struct Case {
    const char* name;
    bool fileWritable;
    Msg msg;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"both deliver", true, Msg::Works, nullptr},
      {"no msg.exe on this edition", true, Msg::Missing, nullptr},
      {"msg.exe fails", true, Msg::Fails, nullptr},
      {"no data directory", false, Msg::Works, nullptr},
      {"nothing delivers, msg.exe missing", false, Msg::Missing, "exec: \"msg.exe\": executable file not found"},
      {"nothing delivers, msg.exe fails", false, Msg::Fails, "exit status 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentSandbox box;  // a fresh data directory per case
    // Points the data directory below a folder that does not exist. The file write then fails,
    // since notify does not create the missing folders.
    if (!c.fileWritable) box.env.set("ProgramData", box.dir.file("absent"));
    ToolRecorder recorded;
    // Leaving the answer unset is what makes msg.exe missing; an exit code of 5 is what later
    // shows up as "exit status 5".
    if (c.msg != Msg::Missing) recorded.answer("msg.exe", c.msg == Msg::Fails ? 5 : 0);

    Status result = notify("Title", "Text");

    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), c.error);
    } else {
      EXPECT_TRUE(isOk(result));
    }
    EXPECT_EQ(platform::fileExists(notifyPath()), c.fileWritable);
    // msg.exe must have been tried with the same arguments in all six cases, whether or not the
    // file could be written.
    EXPECT_EQ(msgArgs(recorded), "[*]\n[/TIME:120]\n[Title\r\n\r\nText]\n");
  }
}

// Dry run does not hold back the message box: the arguments are the same as in a normal run.
TEST_F(NotifyTest, RunsMsgInDryRunToo) {
  sandbox.env.set("NIMBREL_DRYRUN", "1");
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(notify("T", "M")));
  EXPECT_EQ(msgArgs(tools), "[*]\n[/TIME:120]\n[T\r\n\r\nM]\n");
}

TEST_F(NotifyTest, QuietWritesInfoRecordUnchangedAndNoMsg) {
  tools.answer("msg.exe", 0);
  // The tab and the 500 letters would both be changed by the cleaners, which drop controls and cut
  // messages at 400 bytes. Finding them intact shows that the quiet path does not clean.
  notifyQuiet("Update\tready", repeat('q', 500));
  EXPECT_EQ(readNotifyFile(), R"({"kind":"info","message":")" + repeat('q', 500) +
                                  R"(","title":"Update\tready","ts":)" + kNowNanos + "}");
  EXPECT_EQ(msgArgs(tools), "");
}

TEST_F(NotifyTest, QuietIgnoresUnwritableFile) {
  sandbox.env.set("ProgramData", sandbox.dir.file("absent"));
  notifyQuiet("T", "M");
  EXPECT_FALSE(platform::fileExists(notifyPath()));
}

TEST_F(NotifyTest, RestartPromptRecord) {
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(writeRestartPrompt("cmd-42", "Fixes\tthe scanner.\nRestart to finish.")));
  // Release notes pass unchanged: the status icon shows them in its own prompt.
  EXPECT_EQ(readNotifyFile(), R"({"id":"cmd-42","kind":"restart","message":"Fixes\tthe scanner.\nRestart to finish.",)"
                              R"("title":"Nimbrel update","ts":)" +
                                  kNowNanos + "}");
  EXPECT_EQ(msgArgs(tools), "");

  sandbox.env.set("ProgramData", sandbox.dir.file("absent"));
  // This path has no msg.exe to fall back on, so a failed write must reach the caller, with the
  // file's name in the error.
  Status failed = writeRestartPrompt("cmd-43", "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.message().find("notify.json"), std::string::npos) << failed.message();
}

TEST_F(NotifyTest, LaterNotificationReplacesEarlierOne) {
  tools.answer("msg.exe", 0);
  ASSERT_TRUE(isOk(notify("First", "one")));
  // Three milliseconds are 3000000 nanoseconds, which is the difference between the two ts values.
  // The file holds the latest record only, not a list.
  clock.advance(std::chrono::milliseconds(3));
  ASSERT_TRUE(isOk(notify("Second", "two")));
  EXPECT_EQ(readNotifyFile(), R"({"message":"two","title":"Second","ts":1772719629003000000})");
}

// Runs on the real clock, where two writes may come very close together; ts must still be strictly
// larger the second time.
TEST(NotifySystemClock, QuickSuccessionLeavesSecondWithLargerTs) {
  AgentSandbox sandbox;
  notifyQuiet("First", "one");
  auto first = notifyRecordFromJson(platform::readFile(notifyPath()).value);
  notifyQuiet("Second", "two");
  auto second = notifyRecordFromJson(platform::readFile(notifyPath()).value);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value.title, "Second");
  EXPECT_EQ(second.value.message, "two");
  EXPECT_GT(second.value.ts, first.value.ts);
  EXPECT_GT(first.value.ts, 1700000000LL * 1000000000LL);  // nanoseconds, not seconds
}

// Writers on several threads must never leave a file that mixes two records: a reader may
// meet a file being rewritten (and skip it), but whatever it can parse is one whole record,
// and once the writers are done the file holds one whole record.
TEST(NotifyConcurrency, ParallelWritersNeverLeaveMixedRecord) {
  AgentSandbox sandbox;
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  // Every record names its writer (the title, or the id of a restart prompt) and carries that
  // writer's message; the lengths differ, so a short record over a long one leaves a tail.
  auto recordIsWhole = [](const NotifyRecord& r) {
    bool restart = r.kind == "restart";
    if (!restart && r.kind != "info") return false;
    const std::string& writer = restart ? r.id : r.title;
    if (restart && r.title != "Nimbrel update") return false;
    if (writer.size() != 7 || writer.compare(0, 6, "writer") != 0) return false;
    char c = writer[6];
    return r.message == std::string(static_cast<size_t>(c - '0' + 1) * 50, c);
  };
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    // Reads without pause while the writers run. Unreadable or unparsable content is skipped, and
    // only a record that parses but mixes writers is counted.
    while (!done) {
      auto text = platform::readFile(notifyPath());
      if (!text.ok()) continue;
      auto r = notifyRecordFromJson(text.value);
      if (!r.ok()) continue;  // caught mid-write: the status icon skips such a file
      if (!recordIsWhole(r.value)) ++mixed;
    }
  });
  int brokenAfterRound = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // t and round are captured by value because the loops change them while the threads are
      // still running.
      writers.emplace_back([t, round] {
        char c = static_cast<char>('0' + t);
        std::string name = std::string("writer") + c;
        std::string message(static_cast<size_t>(t + 1) * 50, c);
        // Whole rounds alternate between the two kinds, so each round overwrites a record of the
        // other shape, with or without an id.
        if (round % 2) {
          notifyQuiet(name, message);
        } else {
          ASSERT_TRUE(isOk(writeRestartPrompt(name, message)));
        }
      });
    }
    // With all writers joined, nothing can be half written any more, so from here an unparsable
    // file counts as broken too.
    for (auto& w : writers) w.join();
    auto last = notifyRecordFromJson(platform::readFile(notifyPath()).value);
    if (!last.ok() || !recordIsWhole(last.value)) ++brokenAfterRound;
  }
  // The flag has to be set before the join, because the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(brokenAfterRound, 0);
}

}  // namespace
}  // namespace nimbrel
