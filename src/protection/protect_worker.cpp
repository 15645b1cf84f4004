/*
 * Runs protection in passes: after the start delay, pass does the file check, the Defender
 * collection and the report on the worker's own thread, and waitForNext sleeps until the tick
 * ends, a scan is requested or a stop comes. Scans get threads of their own through spawn, and
 * downloads run in an OnDemandTask, so neither holds up a pass. Those threads use the worker's
 * members and must be joined before it goes away.
 */
#include "protection/protect_worker.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/on_demand_task.h"
#include "foundation/switches.h"
#include "platform/civil_time.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "protection/defender.h"
#include "protection/malware_hashes.h"
#include "protection/new_file_check.h"
#include "protection/protect_schedule.h"
#include "protection/protection_report.h"

namespace nimbrel {
namespace {

constexpr int64_t kSecond = 1000000000LL;
// The gaps are 2, 15 and 30 minutes of monotonic time, so setting the computer's clock does not
// disturb them.
constexpr int64_t kFileCheckGap = 120 * kSecond;
constexpr int64_t kCollectionGap = 900 * kSecond;
constexpr int64_t kReportGap = 1800 * kSecond;

// An empty `then` means not done yet, which makes the job due in the first pass.
bool longerAgo(const std::optional<int64_t>& then, int64_t now, int64_t gap) { return !then || now - *then > gap; }

}  // namespace

ProtectWork protectWork() {
  ProtectWork w;
  w.runScan = [](const Config& c, const std::string& kind, const std::string& reason, const platform::StopToken& stop) {
    runScan(c, kind, reason, stop);
  };
  w.checkNewFiles = [](const Config& c, const platform::StopToken& stop) { checkNewFiles(c, stop); };
  w.collectDefender = [](const platform::StopToken& stop) { collectDefender(stop); };
  w.reportProtection = [](const Config& c, const platform::StopToken& stop) { reportProtection(c, stop); };
  w.fetchHashes = [](const Config& c, const platform::StopToken& stop) { fetchHashes(c, stop); };
  return w;
}

std::chrono::seconds protectStartDelay() {
  const std::string v = platform::getEnv(switches::kProtectDelay);
  if (v.empty()) return std::chrono::seconds(120);
  // Anything but one to nine digits means no delay; the length limit also keeps the number within
  // range for atoll.
  if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return std::chrono::seconds(0);
  return std::chrono::seconds(std::atoll(v.c_str()));
}

// `shared` is kept by reference and must outlive the worker.
ProtectWorker::ProtectWorker(Config config, ProtectWork work, ProtectionState& shared)
    : config_(std::move(config)), work_(std::move(work)), shared_(shared) {}

// After a completed run the list is already empty; otherwise the tasks must end here, as their
// work captures `this`.
ProtectWorker::~ProtectWorker() {
  tasksStop_.requestStop();
  joinTasks();
}

// Clears out finished tasks first, so the list does not grow with each scan. The `done` flag is
// shared by the thread and the list entry.
void ProtectWorker::spawn(const std::string& name, std::function<void(const platform::StopToken&)> work) {
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto task = std::make_unique<BackgroundTask>(name, tasksStop_,
                                               [work = std::move(work), done](const platform::StopToken& s) {
                                                 work(s);
                                                 done->store(true);
                                               });
  task->start();
  tasks_.push_back({std::move(task), done});
}

void ProtectWorker::reap() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      // `done` is set after the work has returned, so this join does not wait for a scan.
      it->task->join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void ProtectWorker::joinTasks() {
  for (auto& t : tasks_) t.task->join();
  tasks_.clear();
}

void ProtectWorker::fetchAsked(const platform::StopToken& stop) {
  // Taking the request clears it: a start with nothing asked for does no download.
  if (shared_.takeFetchRequest()) work_.fetchHashes(config_, stop);
}

void ProtectWorker::pass() {
  const ProtectPolicy policy = shared_.policy();
  platform::Clock& clock = platform::clock();
  if (policy.on != 1) {
    // Read and cleared in one locked step, so later passes with protection still off do not report
    // again.
    const bool wasOn = shared_.update([](ProtectShared& s) { return std::exchange(s.state.applied, false); });
    // One report, so that the console learns that protection is off.
    if (wasOn) work_.reportProtection(config_, *stop_);
    return;
  }
  // Part of the saved state: once written, it lets a later run of the program still report that
  // protection was switched off.
  shared_.update([](ProtectShared& s) { s.state.applied = true; });

  if (!startScanStarted_ && policy.startScan) {
    // Stays set for the worker's life, so switching the policy off and on does not repeat the
    // start-up scan.
    startScanStarted_ = true;
    spawn("start-up scan",
          [this](const platform::StopToken& s) { work_.runScan(config_, "quick", "start-up scan", s); });
  }

  const int64_t nowUnix = clock.nowUnixSeconds();
  const platform::CivilTime local = platform::localTime(nowUnix);
  const int weekday = weekdayOf(local.year, local.month, local.day);
  const std::string lastDaily = shared_.read([](const ProtectShared& s) { return s.state.lastDaily; });
  if (dailyScanDue(policy, lastDaily, local, weekday)) {
    // The day counts as done once the scan starts, even when another scan keeps it from running.
    const int64_t lastFull = shared_.update([&](ProtectShared& s) {
      s.state.lastDaily = dateText(local);
      return s.state.lastFull;
    });
    const std::string kind = scheduledScanKind(policy, weekday, lastFull, nowUnix);
    spawn("scheduled scan",
          [this, kind](const platform::StopToken& s) { work_.runScan(config_, kind, "scheduled scan", s); });
  }

  if (longerAgo(lastFileCheck_, clock.monotonicNanos(), kFileCheckGap)) {
    // Set before the work, so the gap counts from its start: after a check of 3 minutes the next
    // pass checks again.
    lastFileCheck_ = clock.monotonicNanos();
    work_.checkNewFiles(config_, *stop_);
  }
  if (longerAgo(lastCollection_, clock.monotonicNanos(), kCollectionGap)) {
    lastCollection_ = clock.monotonicNanos();
    work_.collectDefender(*stop_);
  }
  const int64_t lastReport = shared_.lastReport();
  const bool pending = shared_.read([](const ProtectShared& s) { return !s.state.pending.empty(); });
  // Waiting findings are reported in the next pass without regard to the gap, which only spaces
  // out reports with nothing new.
  if (pending || lastReport == ProtectionState::kNever || clock.monotonicNanos() - lastReport > kReportGap)
    work_.reportProtection(config_, *stop_);
}

bool ProtectWorker::waitForNext(const platform::StopToken& stop, std::chrono::nanoseconds tick) {
  platform::Clock& clock = platform::clock();
  // Fixed once, so a ring that brings no scan request does not lengthen the tick.
  const int64_t until = clock.monotonicNanos() + tick.count();
  platform::Doorbell& asked = shared_.scanBell();
  for (;;) {
    // Taken after the look, the ring of a request that came in between would be lost and the scan
    // would wait for the next tick.
    asked.take();  // before the look, as in fetchWhenAsked
    const std::string kind = shared_.takeScanRequest();
    if (!kind.empty()) {
      spawn("requested scan", [this, kind](const platform::StopToken& s) {
        work_.runScan(config_, kind, "requested by your security team", s);
      });
      // Ends the wait early, so a pass follows at once; only a stop returns true.
      return false;
    }
    const int64_t left = until - clock.monotonicNanos();
    if (left <= 0) return false;
    if (clock.waitFor(stop, std::chrono::nanoseconds(left), asked)) return true;
  }
}

// Counted from the first policy delivery: a worker started later, when protection is switched
// on during a run, begins once that delay is over, at once after it.
std::chrono::nanoseconds ProtectWorker::startDelay() const {
  std::chrono::nanoseconds delay = protectStartDelay();
  if (const int64_t at = shared_.firstDeliveredAt(); at != ProtectionState::kNever)
    delay -= std::chrono::nanoseconds(platform::clock().monotonicNanos() - at);
  // With a delay of 120 seconds, a delivery 30 seconds ago leaves 90; one 200 seconds ago gives
  // -80, raised to 0.
  return std::max(delay, std::chrono::nanoseconds(0));
}

void ProtectWorker::run(const platform::StopToken& stop) {
  // Points at the caller's token, so pass may run only within this call.
  stop_ = &stop;
  // A download has a thread only while it runs; it starts when asked, from the first
  // heartbeat on (not after the delay) and during a pass, which can take many minutes.
  OnDemandTask fetches(tasksStop_, [this](const platform::StopToken& s) { fetchAsked(s); });  // fingerprint downloads
  shared_.setFetchStarter([&fetches] { fetches.ask(); });
  fetches.ask();  // one asked for before the worker started
  if (!platform::clock().waitFor(stop, startDelay())) {
    do {
      pass();
    } while (!waitForNext(stop));
  }
  // The starter refers to the local `fetches`, so it is removed before that object is joined and
  // destroyed. The stop request comes before the joins, which would otherwise wait for scans to
  // run to their end.
  shared_.setFetchStarter(nullptr);
  tasksStop_.requestStop();
  fetches.join();
  joinTasks();
}

void protectWorker(const Config& config, const platform::StopToken& stop) {
  ProtectWorker worker(config, protectWork());
  worker.run(stop);
}

}  // namespace nimbrel
