#include "protection/defender_status.h"

#include "foundation/json.h"
#include "foundation/text.h"
#include "protection/defender_json.h"

namespace nimbrel {

const char* const kDefenderStatusQuery =
    "Get-MpComputerStatus | Select-Object "
    "AMServiceEnabled,AntivirusEnabled,RealTimeProtectionEnabled,AntivirusSignatureAge,QuickScanAge,FullScanAge,"
    "IsTamperProtected,AMRunningMode | ConvertTo-Json -Compress";

Result<DefenderStatus> parseDefenderStatus(std::string_view output) {
  auto parsed = defenderJson(output);
  if (!parsed.ok()) return wrap("defender status", parsed.status.error());
  const Json* object = &parsed.value;
  if (object->is_array() && object->size() == 1) object = &(*object)[0];
  if (!object->is_object()) return Error("defender status: not an object");
  DefenderStatus s;
  JsonFields f(*object);
  f.boolean("AMServiceEnabled", s.amServiceEnabled)
      .boolean("AntivirusEnabled", s.antivirusEnabled)
      .boolean("RealTimeProtectionEnabled", s.realTimeProtectionEnabled)
      .integer("AntivirusSignatureAge", s.antivirusSignatureAge)
      .integer("QuickScanAge", s.quickScanAge)
      .integer("FullScanAge", s.fullScanAge)
      .boolean("IsTamperProtected", s.isTamperProtected)
      .text("AMRunningMode", s.amRunningMode);
  if (auto err = f.error(); !err.ok()) return wrap("defender status", err.error());
  return s;
}

bool defenderInCharge(const DefenderStatus& status) {
  return status.amServiceEnabled && (status.amRunningMode.empty() || toLower(status.amRunningMode) == "normal");
}

bool defenderInCharge(const Result<DefenderStatus>& status) { return status.ok() && defenderInCharge(status.value); }

}  // namespace nimbrel
