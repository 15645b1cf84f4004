/*
 * Holds the query for Defender's detection history and turns what it prints into records. One
 * entry that cannot be decoded fails the whole parse, so a caller gets the complete list or an
 * error.
 */
#include "protection/defender_detections.h"

#include "foundation/json.h"
#include "foundation/text.h"
#include "protection/defender_json.h"

namespace nimbrel {

// Detections carry only a threat's ID, so a table of names by ID is built first; both sides cast
// the ID to a string so that the keys match. The property names when, name, res and ok are the
// ones detectionFromJson reads.
const char* const kDetectionQuery =
    "$t=@{}; Get-MpThreat | ForEach-Object { $t[[string]$_.ThreatID]=$_.ThreatName }; "
    "@(Get-MpThreatDetection | ForEach-Object { [pscustomobject]@{ "
    "when=[int64](([datetimeoffset]$_.InitialDetectionTime).ToUnixTimeSeconds()); name=$t[[string]$_.ThreatID]; "
    "res=($_.Resources -join ' '); ok=$_.ActionSuccess } }) | ConvertTo-Json -Compress";

namespace {

Result<DefenderDetection> detectionFromJson(const Json& item) {
  DefenderDetection d;
  JsonFields f(item);
  const Json* when = f.member("when");
  // A time that arrives as text is converted through milliseconds: 1700000000999 becomes
  // 1700000000, the whole seconds a plain number would give.
  if (when && when->is_string()) {
    auto millis = dateFormMillis(when->get<std::string>());
    if (!millis) return Error("json: field when is not a whole number");
    d.when = *millis / 1000;
  } else {
    f.integer("when", d.when);
  }
  f.text("name", d.name).text("res", d.res).boolean("ok", d.ok);
  if (auto err = f.error(); !err.ok()) return err.error();
  return d;
}

}  // namespace

Result<std::vector<DefenderDetection>> parseDefenderDetections(std::string_view output) {
  // With no detections the pipeline prints nothing, which is an empty history and not a JSON
  // error.
  if (trimSpace(output).empty()) return std::vector<DefenderDetection>{};
  auto parsed = defenderJson(output);
  if (!parsed.ok()) return wrap("defender detections", parsed.status.error());
  // PowerShell prints a history of one as that object, not as a list.
  Json list = parsed.value.is_object() ? Json::array({std::move(parsed.value)}) : std::move(parsed.value);
  if (!list.is_array()) return Error("defender detections: not a list");
  std::vector<DefenderDetection> out;
  out.reserve(list.size());
  for (const auto& item : list) {
    auto d = detectionFromJson(item);
    if (!d.ok()) return wrap("defender detections", d.status.error());
    out.push_back(std::move(d.value));
  }
  return out;
}

std::string detectionPath(std::string_view res) {
  // The longer prefix goes first: tested second, it would leave "_C:\a.exe" from "file:_C:\a.exe".
  // Text with neither prefix is returned unchanged.
  if (startsWith(res, "file:_")) res.remove_prefix(6);
  if (startsWith(res, "file:")) res.remove_prefix(5);
  return std::string(res);
}

}  // namespace nimbrel
