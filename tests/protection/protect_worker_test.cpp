/*
 * Drives the protection worker with recording callbacks in place of real scans, mostly on a fake
 * clock, to check what it starts and when. Most tests store a policy in a ProtectionState, run
 * single passes and read what the Recorder counted. The download tests run the worker's loop on a
 * thread of its own and steer it with promises. Work may still be running in tasks when a pass
 * returns, so those tasks are joined before results are compared.
 */
#include "protection/protect_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "platform/civil_time.h"
#include "protection/protect_schedule.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using testing::FakeClock;

/// Records what the worker starts.
struct Recorder {
  // Guards the list and the counters, because callbacks can run in tasks on other threads. The
  // tests read them without the lock, which is sound once those tasks are joined.
  std::mutex m;
  std::vector<std::string> scans;  // "kind (reason)"
  int fileChecks = 0, collections = 0, reports = 0, fetches = 0;
  // Runs while m is held, so it must not call anything that locks m again. Left empty, it is
  // skipped.
  std::function<void()> afterFetch;

  // The callbacks keep a pointer to this Recorder, so it must outlive the worker that gets them.
  ProtectWork work() {
    ProtectWork w;
    w.runScan = [this](const Config&, const std::string& kind, const std::string& reason, const platform::StopToken&) {
      std::lock_guard<std::mutex> g(m);
      scans.push_back(kind + " (" + reason + ")");
    };
    w.checkNewFiles = [this](const Config&, const platform::StopToken&) {
      std::lock_guard<std::mutex> g(m);
      ++fileChecks;
    };
    w.collectDefender = [this](const platform::StopToken&) {
      std::lock_guard<std::mutex> g(m);
      ++collections;
    };
    w.reportProtection = [this](const Config&, const platform::StopToken&) {
      std::lock_guard<std::mutex> g(m);
      ++reports;
    };
    w.fetchHashes = [this](const Config&, const platform::StopToken&) {
      std::lock_guard<std::mutex> g(m);
      ++fetches;
      if (afterFetch) afterFetch();
    };
    return w;
  }
};

/// A moment at 12:00:00 local time, whatever the machine's zone.
int64_t localNoon() {
  // Any moment would do: the local time of day is taken off and twelve hours are added. If the
  // local clock reads 14:07:09, 50829 seconds come off and 43200 go on.
  int64_t t = 1772719629;
  const platform::CivilTime c = platform::localTime(t);
  return t - c.hour * 3600 - c.minute * 60 - c.second + 12 * 3600;
}

// Uses the local date and counts from 0 for Sunday, so tests can name a day relative to today
// modulo 7.
int todayWeekday(int64_t t) {
  const platform::CivilTime c = platform::localTime(t);
  return weekdayOf(c.year, c.month, c.day);
}

// The daily time is ten minutes before the fixture's noon, so a scan is due at the first pass.
// With fullDay at -1 that scan is a quick one, whatever day the test runs.
ProtectPolicy onPolicy() {
  ProtectPolicy p;
  p.on = 1;
  p.daily = "11:50";
  p.fullDay = -1;
  return p;
}

// The worker uses shared and the callbacks of rec, so it is declared after them and destroyed
// before them.
struct WorkerFixture : ::testing::Test {
  FakeClock clock{localNoon()};
  ProtectionState shared;
  Recorder rec;
  ProtectWorker worker{Config{}, rec.work(), shared};
  // Joining here lets a test read the Recorder straight after a pass, and keeps the tasks of one
  // pass from running into the next.
  void pass() {
    worker.pass();
    worker.joinTasks();
  }
};

TEST_F(WorkerFixture, DailyScanRunsOnceADayAfterItsTime) {
  shared.setPolicy(onPolicy());
  pass();
  // The time of day is still past 11:50, but lastDaily already holds today's date, so this pass
  // starts nothing.
  pass();
  EXPECT_EQ(rec.scans, (std::vector<std::string>{"quick (scheduled scan)"}));
  EXPECT_EQ(shared.snapshot().state.lastDaily, dateText(platform::localTime(clock.nowUnixSeconds())));
  clock.advance(std::chrono::hours(24));
  pass();
  EXPECT_EQ(rec.scans.size(), 2u);
}

TEST_F(WorkerFixture, DailyScanWaitsForItsTime) {
  ProtectPolicy p = onPolicy();
  p.daily = "12:00";  // strictly after 12:00:00
  shared.setPolicy(p);
  pass();
  EXPECT_TRUE(rec.scans.empty());
  // One second is enough: 12:00:01 is past the set time, while 12:00:00 was not.
  clock.advance(std::chrono::seconds(1));
  pass();
  EXPECT_EQ(rec.scans.size(), 1u);
}

TEST_F(WorkerFixture, OnlyOnTheListedWeekdays) {
  ProtectPolicy p = onPolicy();
  // Lists tomorrow alone; the modulo turns the day after Saturday (6) into Sunday (0).
  p.days = {(todayWeekday(clock.nowUnixSeconds()) + 1) % 7};
  shared.setPolicy(p);
  pass();
  EXPECT_TRUE(rec.scans.empty());
  // A day that is not listed is not marked as done.
  EXPECT_EQ(shared.snapshot().state.lastDaily, "");
}

TEST_F(WorkerFixture, ScanKindFollowsTheFullDayAndAnOverdueFullScan) {
  const int64_t now = clock.nowUnixSeconds();
  const int today = todayWeekday(now);
  // On the full day the scan is full. On other days a last full scan 9 days ago makes it full, 7
  // days ago does not, and a lastFull of 0 does not count as overdue. A fullDay of -1 switches off
  // the overdue rule too, even after 30 days.
  struct Case {
    int64_t fullDay;
    int64_t lastFull;
    const char* kind;
  } cases[] = {
      {today, 0, "full"},
      {(today + 1) % 7, 0, "quick"},
      {(today + 1) % 7, now - 9 * 86400, "full"},
      {(today + 1) % 7, now - 7 * 86400, "quick"},
      {-1, now - 30 * 86400, "quick"},
  };
  for (const auto& c : cases) {
    ProtectPolicy p = onPolicy();
    p.fullDay = c.fullDay;
    EXPECT_EQ(scheduledScanKind(p, today, c.lastFull, now), c.kind) << c.fullDay << " " << c.lastFull;
  }
  // And through a pass:
  ProtectPolicy p = onPolicy();
  // Three days ahead is never today, so a full scan in this pass can come from the overdue rule
  // alone.
  p.fullDay = (today + 3) % 7;
  shared.setPolicy(p);
  // One second more than eight days, which narrows the limit left open by the 7 and 9 day cases.
  shared.update([&](ProtectShared& s) { s.state.lastFull = now - 8 * 86400 - 1; });
  pass();
  EXPECT_EQ(rec.scans, (std::vector<std::string>{"full (scheduled scan)"}));
}

TEST_F(WorkerFixture, StartUpScanOncePerProcess) {
  ProtectPolicy p = onPolicy();
  // Without a daily time, the start-up scan is the only scheduled one that can run.
  p.daily = "";
  p.startScan = true;
  shared.setPolicy(p);
  pass();
  // The default policy switches protection off. Switching it on again below must not bring the
  // start-up scan back.
  shared.setPolicy(ProtectPolicy{});
  pass();
  shared.setPolicy(p);
  pass();
  EXPECT_EQ(rec.scans, (std::vector<std::string>{"quick (start-up scan)"}));
}

TEST_F(WorkerFixture, SwitchingOffSendsOneReport) {
  shared.setPolicy(onPolicy());
  pass();
  // Passes with protection on may report as well, so the test compares against this count instead
  // of a fixed total.
  const int reportsWhileOn = rec.reports;
  shared.setPolicy(ProtectPolicy{});
  pass();
  pass();
  pass();
  // The first pass after the switch reports and clears applied; the two after it find nothing left
  // to tell.
  EXPECT_EQ(rec.reports - reportsWhileOn, 1);
  EXPECT_FALSE(shared.snapshot().state.applied);
}

TEST_F(WorkerFixture, AppliedFromAnEarlierRunAlsoSendsOneReportWhenOff) {
  // The policy is still the default, so applied is the only reason for this worker to report.
  shared.update([](ProtectShared& s) { s.state.applied = true; });
  pass();
  pass();
  EXPECT_EQ(rec.reports, 1);
  EXPECT_EQ(rec.fileChecks, 0);
}

TEST_F(WorkerFixture, ChecksCollectionsAndReportsKeepTheirGaps) {
  ProtectPolicy p = onPolicy();
  p.daily = "";
  shared.setPolicy(p);
  // Starts the report gap at minute 0; otherwise a report could be due for lack of an earlier one.
  shared.setLastReport(clock.monotonicNanos());
  for (int minute = 0; minute <= 30; ++minute) {
    pass();
    clock.advance(std::chrono::seconds(60));
  }
  // At minutes 0, 3, 6, ... (more than 120 s apart): 11; collections at 0 and 16: 2; the
  // report once the last success is more than 30 minutes old: 0 (minute 30 is not past it).
  EXPECT_EQ(rec.fileChecks, 11);
  // Another gap of 16 minutes would put the third collection at minute 32, after the loop has
  // ended.
  EXPECT_EQ(rec.collections, 2);
  EXPECT_EQ(rec.reports, 0);
  shared.update([](ProtectShared& s) { s.state.pending.push_back(Detection{}); });
  pass();
  EXPECT_EQ(rec.reports, 1);  // pending findings go out at the next pass
}

TEST_F(WorkerFixture, QueueOfFourTakesRequestsAndDropsTheFifth) {
  // Even numbers ask for a full scan and odd ones for a quick scan, two of each. No policy is set,
  // so requested scans do not depend on protection being on.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(shared.requestScan(i % 2 ? "quick" : "full"));
  EXPECT_FALSE(shared.requestScan("full"));
  platform::StopToken stop;
  const int64_t before = clock.monotonicNanos();
  // The result is false whether a request or the tick ended the wait, so the clock is what tells
  // the two apart.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(worker.waitForNext(stop));
  EXPECT_EQ(clock.monotonicNanos(), before);  // each request ended its wait at once
  EXPECT_FALSE(worker.waitForNext(stop));     // the queue is empty: a whole tick
  EXPECT_EQ(clock.monotonicNanos() - before, std::chrono::nanoseconds(kProtectTick).count());
  worker.joinTasks();
  // Each scan runs in a task of its own, so they may record in any order.
  std::sort(rec.scans.begin(), rec.scans.end());
  EXPECT_EQ(rec.scans, (std::vector<std::string>{
                           "full (requested by your security team)", "full (requested by your security team)",
                           "quick (requested by your security team)", "quick (requested by your security team)"}));
}

// Asked for twice before the worker started: one download at its start, not after the delay.
// Asked for twice more while that one runs: exactly one more, after it.
TEST(ProtectWorkerDownloads, RequestsWhileOneRunsMakeOneMore) {
  testing::EnvOverride env;
  // An hour is far beyond the ten-second waits below, so a download held back by the start-up
  // delay would fail the test.
  env.set("NIMBREL_PROTECT_DELAY", "3600");
  ProtectionState shared;
  Recorder rec;
  ProtectWork work = rec.work();
  std::atomic<int> fetches{0};
  std::promise<void> firstStarted, release, secondDone;
  std::shared_future<void> released = release.get_future().share();
  work.fetchHashes = [&](const Config&, const platform::StopToken&) {
    // The number comes from the atomic increment itself, so each call knows its place even if
    // calls overlap.
    const int n = ++fetches;
    if (n == 1) {
      firstStarted.set_value();
      // Holds the first download open until the test has made its next requests. The time limit
      // keeps a failed test from hanging here.
      released.wait_for(std::chrono::seconds(30));
    }
    if (n == 2) secondDone.set_value();
  };
  shared.askForFetch();
  shared.askForFetch();
  ProtectWorker running{Config{}, work, shared};
  platform::StopToken stop;
  std::thread worker([&] { running.run(stop); });
  // From here on the first download is known to be running, so the two requests below arrive
  // during it.
  ASSERT_EQ(firstStarted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  shared.askForFetch();
  shared.askForFetch();
  release.set_value();
  ASSERT_EQ(secondDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stop.requestStop();
  worker.join();
  // Four requests end in two downloads: each pair was merged into one.
  EXPECT_EQ(fetches, 2);
  // With no worker a request waits for the next one.
  shared.askForFetch();
  // The request is kept in the shared state, not in the worker, so it is still there after the
  // worker has ended.
  EXPECT_TRUE(shared.takeFetchRequest());
}

// A pass can hold Defender scans for many minutes; a new list must not wait for them.
TEST(ProtectWorkerDownloads, OneAskedForDuringABusyPassStartsAtOnce) {
  testing::EnvOverride env;
  env.set("NIMBREL_PROTECT_DELAY", "0");
  ProtectionState shared;
  std::promise<void> fetched;
  std::promise<void> checking;
  // Both the file check and the test wait for this result, and a plain future can be read just
  // once.
  std::shared_future<void> fetchedSeen = fetched.get_future().share();
  Recorder busy;
  // A promise can be set once, so a second download would throw here. The same holds for checking
  // below.
  busy.afterFetch = [&] { fetched.set_value(); };
  ProtectWork work = busy.work();
  work.checkNewFiles = [&](const Config&, const platform::StopToken&) {
    checking.set_value();
    fetchedSeen.wait_for(std::chrono::seconds(30));  // the pass stays busy until the download ran
  };
  shared.setPolicy(onPolicy());
  ProtectWorker running{Config{}, work, shared};
  platform::StopToken stop;
  std::thread worker([&] { running.run(stop); });
  // Asking before the pass is inside its file check would not show that a busy pass lets downloads
  // through.
  checking.get_future().wait();
  shared.askForFetch();
  // The file check holds the pass for up to 30 seconds. A download that waited for it could not
  // arrive within these ten.
  EXPECT_EQ(fetchedSeen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  stop.requestStop();
  worker.join();
  EXPECT_EQ(busy.fetches, 1);
}

// The start-up delay counts from the first policy delivery, not from the worker's start: a
// worker started later in the run (protection switched on) waits only for what is left of it.
TEST(ProtectWorkerStart, TheDelayCountsFromTheFirstDelivery) {
  // The wait is 120 seconds less the time since delivery, but not below zero: 100 seconds leave
  // 20, and 3600 leave none. With no delivery yet, the whole delay applies.
  struct Case {
    int64_t deliveredBefore;  // seconds before the worker's start; -1: no delivery yet
    int64_t firstPassAfter;   // seconds after the worker's start
  } cases[] = {{-1, 120}, {0, 120}, {100, 20}, {120, 0}, {3600, 0}};
  for (const Case& c : cases) {
    testing::EnvOverride env;
    env.set("NIMBREL_PROTECT_DELAY", "120");
    FakeClock clock{localNoon()};
    ProtectionState shared;
    if (c.deliveredBefore >= 0) {
      // Records the moment of delivery; the true result confirms that it was the first for this
      // state.
      ASSERT_TRUE(shared.firstDelivery());
      clock.advance(std::chrono::seconds(c.deliveredBefore));
    }
    shared.setPolicy(onPolicy());
    platform::StopToken stop;
    const int64_t start = clock.monotonicNanos();
    // Stays at -1 if no pass gets as far as a file check, which matches none of the cases.
    int64_t firstPass = -1;
    Recorder rec;
    ProtectWork work = rec.work();
    work.checkNewFiles = [&](const Config&, const platform::StopToken&) {
      firstPass = (clock.monotonicNanos() - start) / 1000000000;
      // Stopping from inside the first pass lets run() return, since it is called on the test's
      // own thread.
      stop.requestStop();
    };
    ProtectWorker worker{Config{}, work, shared};
    worker.run(stop);
    EXPECT_EQ(firstPass, c.firstPassAfter) << c.deliveredBefore;
  }
}

// A valid time becomes minutes after midnight, so 9:05 gives 9 * 60 + 5 = 545. The hour may have
// one or two digits and the minutes need exactly two; spaces and signs are refused.
TEST(ProtectSchedule, DailyTimeFormat) {
  struct Case {
    const char* text;
    int minutes;  // -1: refused
  } cases[] = {{"0:00", 0},   {"9:05", 545}, {"09:05", 545}, {"23:59", 1439}, {"24:00", -1},
               {"12:60", -1}, {"12:5", -1},  {"123:00", -1}, {"", -1},        {" 9:05", -1},
               {"9:05 ", -1}, {"+9:05", -1}, {"9-05", -1},   {"12:005", -1}};
  for (const auto& c : cases) {
    auto got = parseDailyTime(c.text);
    // No valid time is negative, so -1 can stand for an empty result.
    EXPECT_EQ(got ? *got : -1, c.minutes) << c.text;
  }
}

TEST(ProtectSchedule, Weekdays) {
  EXPECT_EQ(weekdayOf(1970, 1, 1), 4);  // Thursday
  EXPECT_EQ(weekdayOf(2026, 3, 1), 0);  // Sunday
  EXPECT_EQ(weekdayOf(2024, 2, 29), 4);
  // The day before the Unix epoch has a negative day number, and the weekday must still come out
  // between 0 and 6.
  EXPECT_EQ(weekdayOf(1969, 12, 31), 3);
}

TEST(ProtectSchedule, StartDelayFromTheEnvironment) {
  testing::EnvOverride env;
  // An empty value gives the default of 120 seconds. Text that is not a whole number of zero or
  // more gives no delay at all: "1.5" is not cut to 1, and "soon" does not fall back to the
  // default.
  struct Case {
    const char* value;
    int64_t seconds;
  } cases[] = {{"", 120}, {"0", 0}, {"7", 7}, {"soon", 0}, {"-5", 0}, {"1.5", 0}};
  for (const auto& c : cases) {
    env.set("NIMBREL_PROTECT_DELAY", c.value);
    EXPECT_EQ(protectStartDelay().count(), c.seconds) << c.value;
  }
}

}  // namespace
}  // namespace nimbrel
