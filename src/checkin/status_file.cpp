#include "checkin/status_file.h"

#include "foundation/paths.h"
#include "foundation/shared_file.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "protection/protection_state.h"

namespace nimbrel {

Json trayStatusToJson(const TrayStatus& s) {
  Json j = Json::object();
  j["blocked"] = s.blocked;
  j["company"] = s.company;
  j["isolated"] = s.isolated;
  j["last"] = s.last;
  j["last_scan"] = s.lastScan;
  j["protect"] = s.protect;
  j["removed"] = s.removed;
  j["scan_at"] = s.scanAt;
  j["threats"] = s.threats;
  j["version"] = s.version;
  return j;
}

Result<TrayStatus> trayStatusFromJson(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return parsed.status.error();
  if (!parsed.value.is_object())
    return Error("json: cannot decode " + std::string(parsed.value.type_name()) + " into a record");
  TrayStatus s;
  JsonFields f(parsed.value);
  f.integer("blocked", s.blocked)
      .text("company", s.company)
      .boolean("isolated", s.isolated)
      .integer("last", s.last)
      .integer("last_scan", s.lastScan)
      .boolean("protect", s.protect)
      .boolean("removed", s.removed)
      .text("scan_at", s.scanAt)
      .integer("threats", s.threats)
      .text("version", s.version);
  if (auto err = f.error(); !err.ok()) return err.error();
  return s;
}

std::string statusFilePath() { return platform::joinPath(stateDir(), "status.json"); }

TrayStatus currentTrayStatus(const Config& config) {
  TrayStatus s;
  s.company = config.tenant;
  s.version = versionText();
  s.last = platform::clock().nowUnixSeconds();
  s.isolated = config.isolated;
  s.blocked = config.blockedDomains;
  s.removed = config.removed;
  // One snapshot, so the four values belong to the same moment of the protection worker.
  const ProtectionState::Snapshot p = protection().snapshot();
  s.protect = p.policy.on == 1;
  s.scanAt = p.policy.daily;
  s.lastScan = p.state.lastScanAt;
  s.threats = p.state.threats;
  return s;
}

void writeStatus(const Config& config) {
  // The status icon keeps showing the last file it could read; the next check-in writes it again.
  writeShared(statusFilePath(), dumpCompact(trayStatusToJson(currentTrayStatus(config)))).ignore();
}

}  // namespace nimbrel
