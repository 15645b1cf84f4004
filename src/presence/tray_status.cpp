/*
 * Converts the status record to JSON text form and back under the same ten keys, so a key renamed
 * in one function must be renamed in the other.
 */
#include "presence/tray_status.h"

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
  // Valid JSON such as [] or 5 gets past the parser and ends here, with an error that names its
  // type.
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
  // The chained reads leave a failure in f, so this one check covers all ten fields before s is
  // returned.
  if (auto err = f.error(); !err.ok()) return err.error();
  return s;
}

}  // namespace nimbrel
