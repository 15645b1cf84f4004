/*
 * Converts the protection state and its findings to JSON and back. Reading is lenient: a bad
 * member is noted in a Status while the rest still goes into the caller's state, so a partly
 * damaged file yields what is left in it. The Status keeps one problem, the last one met.
 */
#include "protection/protect_state_json.h"

namespace nimbrel {
namespace {

Json mapToJson(const std::map<std::string, std::string>& m) {
  // The keys come sorted and distinct, so they are appended as they are: the ordered object's
  // own insert first looks for the key, which made each save of 20000 checked files quadratic
  // (most of a second under the protection lock).
  Json j = Json::object();
  // A reference to the storage inside `j`, so filling `members` fills the object returned.
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(m.size());
  for (const auto& [k, v] : m) members.emplace_back(k, Json(v));
  return j;
}

// Merges into `out`: an entry already there stays unless the same key is read. An absent member is
// no problem and changes nothing.
void mapFromJson(const Json* j, std::map<std::string, std::string>& out, Status& problem) {
  if (!j) return;
  if (!j->is_object()) {
    problem = Error("a map member is not an object");
    return;
  }
  for (auto it = j->begin(); it != j->end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  }
}

Detection detectionFromJson(const Json& j, Status& problem) {
  Detection d;
  JsonFields f(j);
  f.integer("ts", d.ts)
      .text("engine", d.engine)
      .text("threat", d.threat)
      .text("path", d.path)
      .text("action", d.action)
      .text("sha256", d.sha256);
  // Set only on failure, so a good record does not wipe out the problem of an earlier one.
  if (!f.error().ok()) problem = f.error();
  return d;
}

}  // namespace

Json detectionToJson(const Detection& d) {
  Json j = Json::object();
  j["ts"] = d.ts;
  j["engine"] = d.engine;
  j["threat"] = d.threat;
  j["path"] = d.path;
  j["action"] = d.action;
  if (!d.sha256.empty()) j["sha256"] = d.sha256;
  return j;
}

Json protectStateToJson(const ProtectState& s) {
  Json j = Json::object();
  j["last_daily"] = s.lastDaily;
  j["last_full"] = s.lastFull;
  j["last_scan_at"] = s.lastScanAt;
  j["last_scan_kind"] = s.lastScanKind;
  j["last_scan_note"] = s.lastScanNote;
  j["defender_seen"] = s.defenderSeen;
  j["checked"] = mapToJson(s.checked);
  j["warned"] = mapToJson(s.warned);
  // No findings: null, as in the protection report.
  Json pending = s.pending.empty() ? Json(nullptr) : Json::array();
  for (const auto& d : s.pending) pending.push_back(detectionToJson(d));
  j["pending"] = pending;
  j["files_today"] = s.filesToday;
  j["day"] = s.day;
  j["applied"] = s.applied;
  j["threats"] = s.threats;
  return j;
}

Status protectStateFromJson(std::string_view text, ProtectState& out) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return parsed.error();
  // Up to here `out` is untouched; text that does not parse or is not an object leaves the state
  // as it was.
  if (!parsed.value.is_object()) return Error("protection state is not a JSON object");
  const Json& j = parsed.value;
  JsonFields f(j);
  f.text("last_daily", out.lastDaily)
      .integer("last_full", out.lastFull)
      .integer("last_scan_at", out.lastScanAt)
      .text("last_scan_kind", out.lastScanKind)
      .text("last_scan_note", out.lastScanNote)
      .integer("defender_seen", out.defenderSeen)
      .integer("files_today", out.filesToday)
      .text("day", out.day)
      .boolean("applied", out.applied)
      .integer("threats", out.threats);
  Status problem = f.error();
  mapFromJson(f.member("checked"), out.checked, problem);
  mapFromJson(f.member("warned"), out.warned, problem);
  if (const Json* p = f.member("pending")) {
    if (p->is_array()) {
      for (const auto& d : *p) {
        // Findings are appended to those already in `out`, so reading the same text twice into one
        // state would list them twice. A record with a bad field is still kept, with the default
        // in that field.
        if (d.is_object()) out.pending.push_back(detectionFromJson(d, problem));
      }
    } else {
      problem = Error("pending is not a list");
    }
  }
  return problem;
}

}  // namespace nimbrel
