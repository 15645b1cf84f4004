#include "checkin/status_file.h"

#include <mutex>

#include "foundation/paths.h"
#include "foundation/shared_file.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "protection/protection_state.h"

namespace nimbrel {

std::string statusFilePath() { return platform::joinPath(stateDir(), "status.json"); }

TrayStatus currentTrayStatus(const Config& config) {
  TrayStatus s;
  s.company = config.tenant;
  s.version = versionText();
  s.last = platform::clock().nowUnixSeconds();
  s.isolated = config.isolated;
  s.blocked = config.blockedDomains;
  s.removed = config.removed;
  {
    // One holding, so the four values belong to the same moment of the protection worker.
    std::lock_guard<std::mutex> guard(protectionLock());
    s.protect = currentPolicy().on == 1;
    s.scanAt = currentPolicy().daily;
    s.lastScan = currentProtectState().lastScanAt;
    s.threats = currentProtectState().threats;
  }
  return s;
}

void writeStatus(const Config& config) {
  // The status icon keeps showing the last file it could read; the next check-in writes it again.
  writeShared(statusFilePath(), dumpCompact(trayStatusToJson(currentTrayStatus(config)))).ignore();
}

}  // namespace nimbrel
