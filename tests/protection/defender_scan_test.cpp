// Defender driven through PowerShell answered in-process, the way Windows prints its cmdlets'
// answers: one object or a list, dates as /Date(ms)/, a passive Defender, no PowerShell at all,
// and a scan that runs until the agent stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/runner.h"
#include "protection/defender.h"
#include "protection/defender_detections.h"
#include "protection/defender_powershell.h"
#include "protection/defender_state.h"
#include "protection/defender_state_store.h"
#include "protection/defender_status.h"
#include "protection/protection_report.h"
#include "protection/quarantine.h"
#include "protection/user_notice.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;

// Tests that check recorded times put the clock here. It does not move during a scan, hence their
// "finished in 0 seconds".
constexpr int64_t kNow = 1772719629;
// These cmdlet names pick the answer: a script gets the one whose name it contains. They also
// serve to find a script among those that ran.
const std::string kStatus = "Get-MpComputerStatus";
const std::string kUpdate = "Update-MpSignature";
const std::string kScan = "Start-MpScan";
const std::string kDetections = "Get-MpThreatDetection";
const std::string kNotInCharge = "Microsoft Defender is not in charge on this computer; the file check still runs";

// Unlike the status text in the parse tests, the mode is passed without quotes, and the answer
// ends in CR LF as a console prints it.
std::string statusJson(const std::string& mode, bool service = true) {
  return std::string(R"({"AMServiceEnabled":)") + (service ? "true" : "false") +
         R"(,"AntivirusEnabled":true,"RealTimeProtectionEnabled":true,"AntivirusSignatureAge":0,"QuickScanAge":0,)"
         R"("FullScanAge":3,"IsTamperProtected":false,"AMRunningMode":")" +
         mode + "\"}\r\n";
}

// The scripts a scan ran: `want`, then at most the status query again (the protection report
// asks Defender for its condition).
void expectScripts(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // Keeps the iterator arithmetic below inside the list. Being fatal in a helper, it leaves just
  // this function, and the calling test goes on.
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
  // Further scripts are accepted as long as each is the status query, so any other step after the
  // wanted ones fails the test.
  for (size_t i = want.size(); i < got.size(); ++i) EXPECT_EQ(got[i], kDefenderStatusQuery) << "script " << i;
}

// PowerShell answered by the cmdlet its script names; a script no answer names finds no
// PowerShell at all. Each one answers from its own table while it lives.
class PowerShellAnswers {
 public:
  // The exit status defaults to 0, so a case that wants a failing cmdlet has to name one.
  void answer(const std::string& cmdlet, const std::string& output, int status = 0) {
    tools_.answer(tools::kPowerShell.name, status, output, cmdlet);
  }
  void hang(const std::string& cmdlet) { tools_.hang(tools::kPowerShell.name, cmdlet); }
  std::vector<std::vector<std::string>> calls() const { return tools_.calls(tools::kPowerShell.name); }
  std::vector<std::string> scripts() const { return tools_.scripts(); }

 private:
  testing::ToolRecorder tools_;
};

// Copies the state from inside a change that alters nothing, so the tests read it the same way the
// code updates it.
DefenderState currentState() {
  DefenderState copy;
  changeDefenderState([&](DefenderState& s) { copy = s; });
  return copy;
}

// Defender state, pending findings and the notifier outlive a single test, so the fixture resets
// the first, notes the size of the second and removes the third at the end. The member ps names
// the PowerShell answers for the whole test; tests that loop over cases make a fresh set for each.
class DefenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scans also run the new-file check: give it an empty folder, never this machine's.
    sandbox.env.set("NIMBREL_SCAN_DIRS", sandbox.dir.path());
    changeDefenderState([](DefenderState& s) { s = DefenderState{}; });
    // Findings from earlier tests in this process may still be pending. newFindings skips this
    // many, which relies on the list just growing at its end during a test.
    pendingBefore = pendingDefenderFindings().size();
    setProtectionNotifier([this](const std::string& title, const std::string& message) {
      // A scan can run on another thread, as in the test that stops one midway, so the list is
      // locked here and where it is read.
      std::lock_guard<std::mutex> guard(told_);
      notifications_.push_back(title + "\n" + message);
    });
  }
  // The notifier holds a pointer to this fixture and must not outlive it.
  void TearDown() override { setProtectionNotifier(nullptr); }
  /// What the user was told, as "title\nmessage".
  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> guard(told_);
    return notifications_;
  }
  std::vector<DefenderFinding> newFindings() const {
    auto all = pendingDefenderFindings();
    return std::vector<DefenderFinding>(all.begin() + static_cast<std::ptrdiff_t>(pendingBefore), all.end());
  }

  AgentSandbox sandbox;
  PowerShellAnswers ps;
  size_t pendingBefore = 0;
  std::mutex told_;
  std::vector<std::string> notifications_;
};

TEST_F(DefenderTest, PowerShellGetsExactlyItsSwitchesAndTheScriptAsOneArgument) {
  ps.answer("Write-Output", "hello\r\n");
  // Both kinds of quote, a blank, ";" and "$" are in the script, so splitting or requoting on the
  // way would show in the arguments.
  const std::string script = "Write-Output 'a b' \"c\"; $x = 1";
  auto out = powershell(script, platform::RunLimit::after(kPowerShellTimeLimit));
  ASSERT_TRUE(isOk(out.status));
  EXPECT_EQ(out.value, "hello\r\n");
  ASSERT_EQ(ps.calls().size(), 1u);
  EXPECT_EQ(ps.calls()[0], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                     "-Command", script}));
}

TEST_F(DefenderTest, PowerShellFailsOnExitStatusAndWhenMissing) {
  // Asked before any answer is set, so PowerShell cannot be found. That must read as NotFound,
  // apart from the exit status of one that ran and failed.
  auto missing = powershell("Get-Date", platform::RunLimit::after(kPowerShellTimeLimit));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status.is(ErrorKind::NotFound)) << missing.status.message();
  ps.answer("Get-Date", "boom", 3);
  auto failed = powershell("Get-Date", platform::RunLimit::after(kPowerShellTimeLimit));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status.message(), "exit status 3");
}

TEST_F(DefenderTest, StatusQueryIsTheCmdletAndItsAnswer) {
  ps.answer(kStatus, statusJson("Normal"));
  auto s = defender();
  ASSERT_TRUE(isOk(s.status));
  EXPECT_TRUE(defenderInCharge(s));
  EXPECT_EQ(s.value.fullScanAge, 3);
  EXPECT_EQ(ps.scripts(), std::vector<std::string>{kDefenderStatusQuery});
}

// What a PowerShell that cannot load the Defender module prints: nothing.
TEST_F(DefenderTest, AStatusQueryThatPrintsNothingLeavesDefenderNotInCharge) {
  ps.answer(kStatus, "");
  auto status = defender();
  ASSERT_FALSE(status.ok());
  // The exit status was 0, so the failure comes from decoding the empty output and carries the
  // parser's text.
  EXPECT_EQ(status.status.message(), "defender status: unexpected end of JSON input");
  EXPECT_FALSE(defenderInCharge(status));
}

TEST_F(DefenderTest, CollectionTakesEachDetectionOnceAndTellsTheUser) {
  FakeClock clock{kNow};
  ps.answer(
      kDetections,
      R"([{"when":1700000000,"name":"Trojan:Win32/Wacatac","res":"file:_C:\\Users\\a\\Downloads\\x.exe","ok":true},)"
      R"({"when":1700000000,"name":"","res":"file:C:\\Users\\a\\Desktop\\y.scr","ok":false},)"
      R"({"when":"\/Date(1690000000000)\/","name":"Old","res":"file:_C:\\old.exe","ok":true}])"
      "\r\n");
  platform::StopToken stop;
  collectDefender(stop);
  // All three are newer than the mark, which starts at 0, so the order in the answer does not
  // matter. The escaped date 1690000000000 is in milliseconds and becomes 1690000000.
  const std::vector<DefenderFinding> want = {
      {1700000000, "Trojan:Win32/Wacatac", "C:\\Users\\a\\Downloads\\x.exe", "removed"},
      {1700000000, "", "C:\\Users\\a\\Desktop\\y.scr", "failed"},
      {1690000000, "Old", "C:\\old.exe", "removed"},
  };
  EXPECT_EQ(newFindings(), want);
  // The latest time wins, although the older entry came last.
  EXPECT_EQ(currentState().defenderSeen, 1700000000);
  EXPECT_EQ(currentState().threats, 3);
  // One notice for each finding, in the order of the answer, with the wording chosen by "removed"
  // or "failed".
  EXPECT_EQ(notifications(),
            (std::vector<std::string>{
                "Nimbrel removed a threat\nA dangerous file was found and removed: Trojan:Win32/Wacatac. Your "
                "security team has been told. There is nothing you need to do.",
                "Nimbrel found a threat\nA dangerous file was found () and could not be removed automatically. "
                "Your security team has been told and will contact you.",
                "Nimbrel removed a threat\nA dangerous file was found and removed: Old. Your security team has "
                "been told. There is nothing you need to do."}));
  EXPECT_EQ(ps.scripts(), std::vector<std::string>{kDetectionQuery});

  // The same history again, and an older entry printed alone as an object: nothing new.
  collectDefender(stop);
  // One second before the mark of 1700000000, so it counts as already seen even though its name
  // and path are new.
  ps.answer(kDetections, R"({"when":1699999999,"name":"N","res":"file:_C:\\z.exe","ok":true})");
  collectDefender(stop);
  EXPECT_EQ(newFindings().size(), 3u);
  EXPECT_EQ(notifications().size(), 3u);
  EXPECT_EQ(currentState().threats, 3);
}

TEST_F(DefenderTest, ASingleDetectionPrintedAsAnObjectIsTaken) {
  ps.answer(kDetections, R"({"when":5,"name":"EICAR","res":"file:_C:\\e.com","ok":true})");
  platform::StopToken stop;
  collectDefender(stop);
  EXPECT_EQ(newFindings(), (std::vector<DefenderFinding>{{5, "EICAR", "C:\\e.com", "removed"}}));
}

TEST_F(DefenderTest, FailedEmptyOrBrokenCollectionsChangeNothing) {
  struct Case {
    const char* name;
    std::string output;
    int status;
  };
  // The first output would decode, so its exit status of 1 is what rejects it. The last has a good
  // entry beside a bad one, and the good one must not be taken either.
  const Case cases[] = {
      {"query fails", R"([{"when":5}])", 1},
      {"prints nothing", "\r\n", 0},
      {"prints text that is not JSON", "Get-MpThreat : The term is not recognized", 0},
      {"one entry does not decode", R"([{"when":5},{"when":"soon"}])", 0},
  };
  platform::StopToken stop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PowerShellAnswers fresh;
    fresh.answer(kDetections, c.output, c.status);
    collectDefender(stop);
    EXPECT_TRUE(newFindings().empty());
    EXPECT_TRUE(notifications().empty());
    // The mark stays where it was, so a later answer that can be read still brings these
    // detections in.
    EXPECT_EQ(currentState().defenderSeen, 0);
  }
}

TEST_F(DefenderTest, ScanRunsUpdateScanCollectionAndRecordsTheResult) {
  FakeClock clock{kNow};
  struct Case {
    const char* kind;
    const char* scanScript;
  };
  // A kind other than "full" runs a quick scan, but its own text is still what goes into the
  // record and the log.
  for (const Case& c :
       {Case{"quick", "Start-MpScan -ScanType QuickScan"}, Case{"full", "Start-MpScan -ScanType FullScan"},
        Case{"anything else", "Start-MpScan -ScanType QuickScan"}}) {
    SCOPED_TRACE(c.kind);
    // Puts lastFull back to 0; otherwise the second case would not be the first scan and the check
    // on it would prove nothing.
    changeDefenderState([](DefenderState& s) { s = DefenderState{}; });
    PowerShellAnswers fresh;  // each case counts its own calls
    fresh.answer(kStatus, statusJson("normal"));
    fresh.answer(kUpdate, "");
    fresh.answer(kScan, "");
    fresh.answer(kDetections, "");
    ::testing::internal::CaptureStderr();
    platform::StopToken stop;
    runScan(Config{}, c.kind, "requested by your security team", stop);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The order matters: status first to decide whether Defender is in charge, fresh signatures
    // before the scan, and detections after it so that what the scan found is included.
    expectScripts(fresh.scripts(), {kDefenderStatusQuery, "try { Update-MpSignature -ErrorAction Stop } catch {}",
                                    c.scanScript, kDetectionQuery});
    DefenderState s = currentState();
    EXPECT_EQ(s.lastScanAt, kNow);
    EXPECT_EQ(s.lastScanKind, std::string(c.kind) + " (requested by your security team)");
    EXPECT_EQ(s.lastScanNote, "finished in 0 seconds");
    EXPECT_EQ(s.lastFull, kNow) << "the first scan of any kind sets it";
    EXPECT_NE(log.find(std::string("protection: ") + c.kind +
                       " scan, requested by your security team: finished in 0 seconds\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(DefenderTest, ScanWithoutDefenderInChargeRunsNoDefenderStep) {
  FakeClock clock{kNow};
  struct Case {
    const char* name;
    std::optional<std::string> status;  // nothing: no PowerShell at all
    int exitStatus;
  };
  // Covers a Defender that answers but is not in charge, one whose query fails, and no PowerShell
  // at all. "status query fails" prints a good answer with exit status 1, so the exit status has
  // to outweigh the text.
  const Case cases[] = {
      {"passive beside another antivirus", statusJson("Passive Mode"), 0},
      {"side-by-side passive", statusJson("SxS Passive Mode"), 0},
      {"EDR block mode", statusJson("EDR Block Mode"), 0},
      {"not running", statusJson("Not running"), 0},
      {"service off", statusJson("Normal", false), 0},
      {"status query fails", statusJson("Normal"), 1},
      {"PowerShell missing", std::nullopt, 0},
      {"PowerShell without the Defender module prints nothing", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changeDefenderState([](DefenderState& s) {
      s = DefenderState{};
      // Not 0, because the first scan of any kind would fill that in. With 500 in place the quick
      // scan must leave it alone.
      s.lastFull = 500;
    });
    PowerShellAnswers fresh;
    if (c.status) {
      fresh.answer(kStatus, *c.status, c.exitStatus);
      // Scan and update have answers ready, so if either step were run it would succeed and show
      // up among the scripts.
      fresh.answer(kScan, "");
      fresh.answer(kUpdate, "");
    }
    ::testing::internal::CaptureStderr();
    platform::StopToken stop;
    runScan(Config{}, "quick", "scheduled scan", stop);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Only the status query is tried; without PowerShell it does not even start.
    expectScripts(fresh.scripts(), {kDefenderStatusQuery});
    DefenderState s = currentState();
    // The scan still counts as done: the note tells why Defender took no part, while kind and time
    // are recorded as usual.
    EXPECT_EQ(s.lastScanNote, kNotInCharge);
    EXPECT_EQ(s.lastScanKind, "quick (scheduled scan)");
    EXPECT_EQ(s.lastScanAt, kNow);
    EXPECT_EQ(s.lastFull, 500);
    EXPECT_NE(log.find("protection: quick scan, scheduled scan: " + kNotInCharge + "\n"), std::string::npos) << log;
  }
}

// A Defender that answers too slowly is a slow Defender, not a missing one: the note, the log
// and the report's engine text say so, and no Defender step runs on a guess.
TEST_F(DefenderTest, ASlowStatusQueryIsReportedAsATimeOut) {
  ps.hang(kStatus);
  // Cuts the wait for the hanging query to one second of real time. The setting outlives the test,
  // so it is put back below.
  setDefenderQueryLimitForTesting(std::chrono::seconds(1));
  ::testing::internal::CaptureStderr();
  platform::StopToken stop;
  runScan(Config{}, "quick", "scheduled scan", stop);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string slow = "Microsoft Defender did not answer within 1 seconds";
  // The same text with the limit in it appears in the note, the log and the report, so all three
  // have to be built from one source.
  EXPECT_EQ(currentState().lastScanNote, slow + "; the file check still runs");
  EXPECT_NE(log.find("protection: quick scan, scheduled scan: " + slow + "; the file check still runs\n"),
            std::string::npos)
      << log;
  for (const auto& script : ps.scripts()) EXPECT_EQ(script.find(kScan), std::string::npos) << script;
  // defender() asks again and runs into the same limit, which adds about another second to the
  // test.
  const Json report = protectionReport(ReportInput{}, defender());
  EXPECT_EQ(report["status"].value("engine", ""), "Nimbrel file check (" + slow + ")");
  // Zero brings back the normal limit, which the next line shows to be 180 seconds.
  setDefenderQueryLimitForTesting(std::chrono::seconds(0));
  EXPECT_EQ(defenderQueryLimit(), std::chrono::seconds(180));
  // Any other failure still reads as a missing Defender.
  EXPECT_EQ(defenderUnavailableText(Error("exit status 1")), "Microsoft Defender not available");
}

TEST_F(DefenderTest, AFailedScanIsNotedAndTheRestStillHappens) {
  FakeClock clock{kNow};
  ps.answer(kStatus, statusJson("Normal"));
  // A failed signature update does not stop the scan, and its exit status 1 must not end up in the
  // note, which reports the scan's own 2.
  ps.answer(kUpdate, "no network", 1);
  ps.answer(kScan, "Start-MpScan : failed", 2);
  ps.answer(kDetections, R"({"when":9,"name":"X","res":"file:_C:\\x.exe","ok":false})");
  platform::StopToken stop;
  ::testing::internal::CaptureStderr();
  runScan(Config{}, "full", "scheduled scan", stop);
  ::testing::internal::GetCapturedStderr();
  DefenderState s = currentState();
  EXPECT_EQ(s.lastScanNote, "the scan did not finish: exit status 2");
  EXPECT_EQ(s.lastScanKind, "full (scheduled scan)");
  // A scan that failed may still have found something, so detections are collected after it as
  // well.
  EXPECT_EQ(newFindings().size(), 1u) << "the collection still runs";
}

// The scan has no time limit of its own: only the agent's stop ends it, and it must end soon.
TEST_F(DefenderTest, AScanThatNeverEndsEndsWithTheAgentAndHoldsTheScanLockMeanwhile) {
  ps.answer(kStatus, statusJson("Normal"));
  ps.answer(kUpdate, "");
  ps.answer(kDetections, "");
  // Status and update answer at once, so the scan step is the one that blocks.
  ps.hang(kScan);
  platform::StopToken stop;
  ::testing::internal::CaptureStderr();
  // Runs on its own thread so that this one can watch it, try a second scan and then ask for the
  // stop.
  auto scan = std::async(std::launch::async, [&] { runScan(Config{}, "full", "scheduled scan", stop); });
  auto scanStarted = [&] {
    for (const auto& s : ps.scripts()) {
      if (s.find(kScan) != std::string::npos) return true;
    }
    return false;
  };
  // Real time, not the fake clock: it bounds the wait for the scan script to be started on the
  // other thread.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!scanStarted() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(scanStarted());
  // Timing out is the wanted result. Had the scan step come back by itself, the stop below would
  // prove nothing.
  EXPECT_EQ(scan.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the scan waits for Defender";

  // A second scan meanwhile does nothing at all: no PowerShell, no record.
  const size_t callsBefore = ps.calls().size();
  // A token of its own that is not stopped, so the second scan can be turned away just because the
  // first is still running.
  platform::StopToken otherStop;
  runScan(Config{}, "quick", "requested by your security team", otherStop);
  EXPECT_EQ(ps.calls().size(), callsBefore);

  const auto stopAt = std::chrono::steady_clock::now();
  stop.requestStop();
  // A scan that ignored the stop would fail here after 5 seconds. The stricter limit of 2 seconds
  // is checked below, on the measured time.
  ASSERT_EQ(scan.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - stopAt;
  // Read once the scan has returned, so its last log line is included.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("scan ended %lld ms after the stop\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_NE(log.find("protection: full scan, scheduled scan: the scan did not finish: stopped\n"), std::string::npos)
      << log;
  DefenderState s = currentState();
  // Leaving the time at 0 keeps a scan that was cut short from passing as a finished one, though
  // the log still mentions it.
  EXPECT_EQ(s.lastScanAt, 0) << "a scan cut short is not recorded";
  EXPECT_EQ(s.lastFull, 0);
  // The last script recorded begins with the scan cmdlet, so neither the detection query nor a
  // status query came after it.
  EXPECT_EQ(ps.scripts().back().find(kScan), 0u) << "no collection after the stop";
}

TEST_F(DefenderTest, ScanStartsNothingWhenTheAgentIsAlreadyStopping) {
  ps.answer(kStatus, statusJson("Normal"));
  platform::StopToken stop;
  stop.requestStop();
  runScan(Config{}, "quick", "start-up scan", stop);
  // The stop is looked at before the first step: not even the status query runs, and nothing is
  // recorded.
  EXPECT_TRUE(ps.calls().empty());
  EXPECT_EQ(currentState().lastScanAt, 0);
}

}  // namespace
}  // namespace nimbrel
