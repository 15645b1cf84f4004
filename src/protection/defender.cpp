#include "protection/defender.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/log.h"
#include "foundation/runner.h"
#include "platform/clock.h"
#include "protection/defender_detections.h"
#include "protection/defender_powershell.h"
#include "protection/defender_state.h"
#include "protection/defender_state_store.h"
#include "protection/new_file_check.h"
#include "protection/protection_report.h"
#include "protection/user_notice.h"

namespace nimbrel {
namespace {

const char* const kNotInCharge = "Microsoft Defender is not in charge on this computer; the file check still runs";
const char* const kStillRuns = "; the file check still runs";

constexpr std::chrono::seconds kDefenderQueryLimit{180};
std::atomic<int64_t> queryLimitOverride{0};

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " seconds"; }

// One scan at a time; first in the lock order (base/process_wide.h), above the report lock.
std::mutex& scanLock() {
  static std::mutex lock;
  return lock;
}

platform::StopRequested asRequest(const platform::StopToken& stop) {
  return [&stop] { return stop.stopRequested(); };
}

void tellUserAbout(const DefenderFinding& f) {
  if (f.action == "removed") {
    tellUser("Nimbrel removed a threat", "A dangerous file was found and removed: " + f.threat +
                                             ". Your security team has been told. There is nothing you need to do.");
  } else {
    tellUser("Nimbrel found a threat", "A dangerous file was found (" + f.threat +
                                           ") and could not be removed automatically. Your security team has been told "
                                           "and will contact you.");
  }
}

}  // namespace

std::chrono::seconds defenderQueryLimit() {
  const int64_t override = queryLimitOverride.load();
  return override > 0 ? std::chrono::seconds(override) : kDefenderQueryLimit;
}

void setDefenderQueryLimitForTesting(std::chrono::seconds limit) { queryLimitOverride.store(limit.count()); }

Result<DefenderStatus> defender(const platform::StopRequested& stop) {
  auto output = powershell(kDefenderStatusQuery, platform::RunLimit::after(defenderQueryLimit(), stop));
  if (!output.ok()) return output.status.error();
  return parseDefenderStatus(output.value);
}

std::string defenderUnavailableText(const Status& failure) {
  if (failure.is(ErrorKind::TimedOut))
    return "Microsoft Defender did not answer within " + seconds(defenderQueryLimit());
  return "Microsoft Defender not available";
}

void collectDefender(const platform::StopToken& stop) {
  auto output = powershell(kDetectionQuery, platform::RunLimit::after(defenderQueryLimit(), asRequest(stop)));
  if (!output.ok()) {
    // Missing Defender is the normal case beside another antivirus; a slow one is worth a line.
    if (output.status.is(ErrorKind::TimedOut))
      logLine("protection: Microsoft Defender's detections did not come within " + seconds(defenderQueryLimit()) +
              "; asked again later");
    return;
  }
  auto history = parseDefenderDetections(output.value);
  if (!history.ok() || history.value.empty()) return;
  std::vector<DefenderFinding> taken;
  changeDefenderState([&](DefenderState& s) { taken = takeOverDetections(s, history.value); });
  // Told after the lock is released: notify writes a shared file under a lock of its own and
  // starts msg.exe, and the protection lock is never held while another is taken.
  for (const auto& f : taken) tellUserAbout(f);
}

std::string scanNote(const std::string& failure, int64_t elapsedNanos) {
  if (!failure.empty()) return failure;
  return "finished in " + std::to_string(elapsedNanos / 1000000000LL) + " seconds";
}

void runScan(const Config& config, const std::string& kind, const std::string& reason,
             const platform::StopToken& stop) {
  std::unique_lock<std::mutex> scanning(scanLock(), std::try_to_lock);
  if (!scanning.owns_lock() || stop.stopRequested()) return;
  const int64_t started = platform::clock().monotonicNanos();
  auto logOutcome = [&](const std::string& note) { logLine("protection: " + kind + " scan, " + reason + ": " + note); };

  std::string note = kNotInCharge;
  auto status = defender(asRequest(stop));
  if (status.status.is(ErrorKind::TimedOut)) note = defenderUnavailableText(status.status) + kStillRuns;
  if (defenderInCharge(status)) {
    // A failed update still leaves yesterday's definitions to scan with.
    powershell("try { Update-MpSignature -ErrorAction Stop } catch {}",
               platform::RunLimit::untilStopped(asRequest(stop)))
        .status.ignore();
    // No time limit: a full scan of a large disk takes hours. A stop ends it.
    auto scan = powershell(std::string("Start-MpScan -ScanType ") + (kind == "full" ? "FullScan" : "QuickScan"),
                           platform::RunLimit::untilStopped(asRequest(stop)));
    note = scan.ok() ? "" : "the scan did not finish: " + scan.status.message();
    if (!stop.stopRequested()) collectDefender(stop);
  }
  // The agent is stopping: a scan cut short is no scan to record, and the report would hold up
  // the stop with a network call.
  if (stop.stopRequested()) {
    logOutcome("the scan did not finish: stopped");
    return;
  }
  checkNewFiles(config, stop);

  note = scanNote(note, platform::clock().monotonicNanos() - started);
  const int64_t now = platform::clock().nowUnixSeconds();
  changeDefenderState([&](DefenderState& s) { recordScan(s, kind, reason, note, now); });
  logOutcome(note);
  reportProtection(config, stop);
}

}  // namespace nimbrel
