#include "checkin/run_loop.h"

#include <thread>

#include "checkin/heartbeat.h"
#include "foundation/config.h"
#include "foundation/crypto.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/user_files.h"
#include "foundation/version.h"
#include "lifecycle/guard.h"
#include "lifecycle/start_menu.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/user_file.h"
#include "presence/tray_deployment.h"
#include "protection/isolation.h"
#include "update/self_update.h"

namespace nimbrel {
namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{60};
constexpr std::chrono::seconds kSweepDelay{120};

void keepAlive() {
  for (;;) {
    if (!dryRun()) {
      writeUserFile(platform::joinPath(dataDir(), "alive"), platform::rfc3339Utc(platform::clock().nowUnixSeconds()),
                    0600, WriteMode::Overwrite)
          .ignore();  // the guard reads a missing or stale file as a stopped agent, which is the truth
    }
    ensureGuard();
    std::this_thread::sleep_for(kKeepAlivePeriod);
  }
}

void startBackground(void (*task)()) { std::thread(task).detach(); }

}  // namespace

std::chrono::nanoseconds checkinDelay(std::chrono::nanoseconds interval,
                                      const std::function<uint64_t(uint64_t)>& draw) {
  const uint64_t bound = static_cast<uint64_t>(interval.count()) / 6;
  return interval + std::chrono::nanoseconds(static_cast<int64_t>(draw(bound)));
}

void rotateLog(const std::string& logPath) {
  auto folder = platform::UserFolder::open(platform::dirName(logPath));
  if (!folder.ok()) return;
  auto log = folder.value.openForReading(platform::baseName(logPath));
  if (log.ok() && log.value.size() > kLogRotateBytes) log.value.renameTo(platform::baseName(logPath) + ".old").ignore();  // tried again at the next start
}

void tamperNote(const std::string& note) {
  writeUserFile(platform::joinPath(dataDir(), "tamper.txt"),
                platform::rfc3339Utc(platform::clock().nowUnixSeconds()) + " " + note + "\n", 0600, WriteMode::Append)
      .ignore();  // nowhere better to report it: the log is what failed or is not open yet
}

Status cmdRun(int64_t intervalSeconds) {
  if (intervalSeconds < kMinimumIntervalSeconds) intervalSeconds = kMinimumIntervalSeconds;
  const std::chrono::nanoseconds interval = std::chrono::seconds(intervalSeconds);

  ensureStartMenu();
  sweepOld();
  startBackground([] {
    std::this_thread::sleep_for(kSweepDelay);
    sweepOld();
  });
  startBackground(ensureTray);
  startBackground(keepAlive);

  auto loaded = loadConfig();
  if (!loaded.ok())
    return Error("not enrolled yet (" + loaded.status.message() + "). Run: nimbrel-agent enroll --server URL --code CODE",
                 loaded.status.error());
  Config config = loaded.value;

  const std::string logPath = platform::joinPath(stateDir(), "agent.log");
  rotateLog(logPath);
  logToFile(logPath);
  logLine("Nimbrel agent " + versionText() + " started for " + config.tenant + " (device " + config.deviceId + ")");
  startBackground(tellUpdated);
  platform::watchStopSignals();

  if (config.isolated) {
    if (auto r = isolate(config, true); !r.status.ok()) logLine("could not re-apply isolation: " + r.status.message());
  }

  for (;;) {
    heartbeat(config);
    if (platform::waitForStopSignal(checkinDelay(interval, randomUpTo))) {
      logLine("stopping; the block list stays in place");
      return ok();
    }
  }
}

}  // namespace nimbrel
