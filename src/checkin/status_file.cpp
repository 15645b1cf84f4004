#include "checkin/status_file.h"

#include "foundation/paths.h"
#include "foundation/shared_file.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "protection/protection_state.h"

namespace nimbrel {

std::string statusFilePath() { return platform::joinPath(stateDir(), names::kStatusFile); }

TrayStatus currentTrayStatus(const Config& config) {
  TrayStatus s;
  s.company = config.tenant;
  s.version = versionText();
  s.last = platform::clock().nowUnixSeconds();
  s.isolated = config.isolated;
  s.blocked = config.blockedDomains;
  s.removed = config.removed;
  // The four values under one lock, so they belong to the same moment of the protection
  // worker; only they are copied, not the state with its thousands of checked paths.
  protection().read([&s](const ProtectShared& p) {
    s.protect = p.policy.on == 1;
    s.scanAt = p.policy.daily;
    s.lastScan = p.state.lastScanAt;
    s.threats = p.state.threats;
  });
  return s;
}

void writeStatus(const Config& config) {
  // The status icon keeps showing the last file it could read; the next check-in writes it again.
  writeShared(statusFilePath(), dumpCompact(trayStatusToJson(currentTrayStatus(config)))).ignore();
}

}  // namespace nimbrel
