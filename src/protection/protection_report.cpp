/*
 * Builds the body of status and findings and posts it to the console. The sender copies the fields
 * it needs under the protection lock and lets go before it asks Defender or uses the network. A
 * successful answer sets the report time and takes the delivered findings out of the state; a stop
 * or a failed call leaves them pending for a later report.
 */
#include "protection/protection_report.h"

#include <map>
#include <mutex>

#include "foundation/api_client.h"
#include "platform/clock.h"
#include "protection/defender.h"
#include "protection/protect_files.h"
#include "protection/protect_state_json.h"

namespace nimbrel {
namespace {

// One report at a time, so overlapping reports never deliver a finding twice. Above the
// protection lock in the lock order (base/process_wide.h).
std::mutex& reportLock() {
  static std::mutex m;
  return m;
}

}  // namespace

Json protectionReport(const ReportInput& in, const Result<DefenderStatus>& defender) {
  // std::map keeps the members sorted by key.
  std::map<std::string, Json> status;
  status["on"] = in.on;
  status["fingerprints"] = in.fingerprints;
  status["last_scan_at"] = in.lastScanAt;
  status["last_scan_kind"] = in.lastScanKind;
  status["last_scan_note"] = in.lastScanNote;
  status["files_checked_today"] = in.filesToday;
  status["os"] = "windows";
  status["daily"] = in.daily;
  // Without a Defender status the engine text carries the reason, and the keys of the other
  // branch, such as `realtime` and `mode`, are absent rather than false or zero.
  if (!defender.ok()) {
    status["engine"] = "Nimbrel file check (" + defenderUnavailableText(defender.status) + ")";
  } else {
    const DefenderStatus& d = defender.value;
    const bool inCharge = defenderInCharge(d);
    status["engine"] = inCharge ? "Microsoft Defender" : "Another antivirus (Microsoft Defender is passive)";
    status["in_charge"] = inCharge;
    status["realtime"] = d.realTimeProtectionEnabled;
    status["antivirus_on"] = d.antivirusEnabled;
    status["definitions_age_days"] = d.antivirusSignatureAge;
    status["quick_scan_age_days"] = d.quickScanAge;
    status["full_scan_age_days"] = d.fullScanAge;
    status["tamper_protected"] = d.isTamperProtected;
    status["mode"] = d.amRunningMode;
  }
  Json statusJson = Json::object();
  for (auto& [k, v] : status) statusJson[k] = std::move(v);
  Json detections = in.pending.empty() ? Json(nullptr) : Json::array();
  for (const auto& d : in.pending) detections.push_back(detectionToJson(d));
  Json body = Json::object();
  body["detections"] = std::move(detections);
  body["status"] = std::move(statusJson);
  return body;
}

void reportProtection(const Config& config, const platform::StopToken& stop) {
  // Held through the whole exchange: a second caller waits, then reads a pending list from which
  // the first has already erased what it delivered.
  std::lock_guard<std::mutex> reporting(reportLock());
  ReportInput in = protection().read([](const ProtectShared& s) {
    return ReportInput{s.policy.on == 1,     s.fingerprints.size(), s.state.lastScanAt, s.state.lastScanKind,
                       s.state.lastScanNote, s.state.filesToday,    s.policy.daily,     s.state.pending};
  });
  // Counted from the copy, because the shared list can grow during the call. With 3 findings sent
  // and 2 appended meanwhile, erasing the first 3 leaves the 2 new ones, so findings must be added
  // at the back.
  const size_t delivered = in.pending.size();
  if (stop.stopRequested()) return;  // tried again at the next start
  const Json body = protectionReport(in, defender(stop.asRequest()));
  Json answer;
  if (!call(config, "POST", "/agent/protection", body, &answer, false, stop.asRequest()).status.ok())
    return;  // tried again next tick
  protection().setLastReport(platform::clock().monotonicNanos());
  // The size check covers a state replaced meanwhile by a shorter one: nothing is erased then, as
  // erasing past the end would be undefined.
  updateAndSaveProtect([&](ProtectShared& s) {
    // Findings added while the report was on its way stay for the next one.
    if (s.state.pending.size() >= delivered)
      s.state.pending.erase(s.state.pending.begin(), s.state.pending.begin() + static_cast<std::ptrdiff_t>(delivered));
  });
}

}  // namespace nimbrel
