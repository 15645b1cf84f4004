#include "checkin/run_loop.h"

#include <algorithm>
#include <optional>

#include "base/names.h"
#include "checkin/heartbeat.h"
#include "foundation/agent_events.h"
#include "foundation/agent_folders.h"
#include "foundation/background_task.h"
#include "foundation/config.h"
#include "foundation/crypto.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/user_files.h"
#include "foundation/version.h"
#include "lifecycle/guard.h"
#include "lifecycle/removal.h"
#include "lifecycle/start_menu.h"
#include "platform/agent_stop_event.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/signals.h"
#include "platform/user_file.h"
#include "presence/notify.h"
#include "presence/tray_deployment.h"
#include "protection/isolation.h"
#include "protection/policy_delivery.h"
#include "protection/protect_worker.h"
#include "protection/user_notice.h"
#include "update/old_files.h"
#include "update/restart_into.h"
#include "update/self_update.h"
#include "update/update_files.h"
#include "update/update_notice.h"

namespace nimbrel {
namespace {

constexpr std::chrono::seconds kKeepAlivePeriod{60};
constexpr std::chrono::seconds kSweepDelay{120};

void keepAliveOnce() {
  if (!dryRun()) {
    writeUserFile(platform::joinPath(dataDir(), names::kAlive),
                  platform::rfc3339Utc(platform::clock().nowUnixSeconds()), 0600, WriteMode::Overwrite)
        .ignore();  // the guard reads a missing or stale file as a stopped agent, which is the truth
  }
  ensureGuard();
}

// True when the new process ran (and has ended); when it could not start the agent goes on.
bool restartAgent(CheckinState& state) {
  auto program = updateProgramPath();
  if (!program.ok()) return false;
  auto ended = restartInto(program.value, state.onHandOver);
  if (!ended.ok()) {
    logLine("could not restart: " + ended.status.message());
    return false;
  }
  state.handedOverExit = ended.value;
  return true;
}

}  // namespace

RunEnd checkInUntilStopped(Config& config, CheckinState& state, std::chrono::nanoseconds interval,
                           const platform::StopToken& stop, const HeartbeatFn& beat) {
  for (;;) {
    switch (beat(config, state, stop)) {
      case HeartbeatOutcome::RemoveAgentNow: return RunEnd::RemoveAgent;
      case HeartbeatOutcome::RestartNow:
        if (restartAgent(state)) return RunEnd::HandedOver;
        break;
      case HeartbeatOutcome::HandedOver: return RunEnd::HandedOver;
      case HeartbeatOutcome::Continue: break;
    }
    // A stop that came during the heartbeat is still set: the wait ends at once.
    if (platform::clock().waitFor(stop, checkinDelay(interval, randomUpTo))) return RunEnd::Stopped;
  }
}

void keepAliveAndSweep(std::chrono::nanoseconds period, std::chrono::nanoseconds sweepDelay,
                       const std::function<void()>& keepAlive, const std::function<void()>& sweep,
                       const std::function<bool(std::chrono::nanoseconds)>& wait) {
  const auto now = [] { return platform::clock().monotonicNanos(); };
  int64_t nextAlive = now();
  std::optional<int64_t> sweepAt = nextAlive + sweepDelay.count();
  for (;;) {
    if (now() >= nextAlive) {
      keepAlive();
      nextAlive = now() + period.count();
    }
    if (sweepAt && now() >= *sweepAt) {
      sweep();
      sweepAt.reset();
    }
    const int64_t next = sweepAt ? std::min(nextAlive, *sweepAt) : nextAlive;
    if (wait(std::chrono::nanoseconds(std::max<int64_t>(next - now(), 0)))) return;
  }
}

std::chrono::nanoseconds checkinDelay(std::chrono::nanoseconds interval,
                                      const std::function<uint64_t(uint64_t)>& draw) {
  const uint64_t bound = static_cast<uint64_t>(interval.count()) / 6;
  return interval + std::chrono::nanoseconds(static_cast<int64_t>(draw(bound)));
}

void rotateLog(const std::string& logPath) {
  auto folder = platform::UserFolder::open(platform::dirName(logPath));
  if (!folder.ok()) return;
  auto log = folder.value.openForReading(platform::baseName(logPath));
  if (log.ok() && log.value.size() > kLogRotateBytes)
    log.value.renameTo(platform::baseName(logPath) + names::kOldSuffix).ignore();  // tried again at the next start
}

Status cmdRun(int64_t intervalSeconds) {
  // Checked before anything in them is read; what was found goes to agent.log once it is open.
  std::vector<std::string> folderFindings;
  if (auto st = ensureAgentFolders(&folderFindings); !st.ok()) return st;
  if (intervalSeconds < kMinimumIntervalSeconds) intervalSeconds = kMinimumIntervalSeconds;
  const std::chrono::nanoseconds interval = std::chrono::seconds(intervalSeconds);

  // The run's one stop: signals, the stop event and every way out of this function set it,
  // and every thread of the run ends on it. Declared first, so the watches are destroyed last:
  // only when all tasks have been joined does `stop` (watching the stop event) or the Windows
  // console handler learn that the agent has ended.
  platform::StopToken stop;
  std::optional<platform::StopSignalWatch> signals;
  std::optional<platform::AgentStopEventWatch> stopEvent;

  // Protection's findings reach the user through presence, which protection cannot call itself.
  setProtectionNotifier([](const std::string& title, const std::string& message) {
    notify(title, message).ignore();  // the finding also goes to the console with the next report
  });
  setSessionNotifier([](const std::string& title, const std::string& message, const std::vector<uint32_t>& sessions) {
    notifySessions(title, message, sessions).ignore();  // as above
  });
  ensureStartMenu();
  sweepOld();
  signals.emplace(stop);
  stopEvent.emplace(stop, stateDir());
  BackgroundTask tray("tray", stop, [](const platform::StopToken& s) { ensureTray(s); });
  // The keep-alive, the sweep and the stop event share one thread: all three wait nearly all
  // the time, and every thread of a resident program holds its stack for as long as it sleeps.
  BackgroundTask alive("keep-alive, sweep and stop event", stop, [&stopEvent](const platform::StopToken&) {
    keepAliveAndSweep(
        kKeepAlivePeriod, kSweepDelay, keepAliveOnce, [] { sweepOld(); },
        [&stopEvent](std::chrono::nanoseconds limit) { return stopEvent->waitFor(limit); });
  });
  tray.start();
  alive.start();

  auto loaded = loadConfig();
  if (!loaded.ok())
    return Error("not enrolled yet (" + loaded.status.message() +
                     "). Run: nimbrel-agent enroll --server URL --code CODE",
                 loaded.status.error());
  Config config = loaded.value;

  const std::string logPath = platform::joinPath(stateDir(), names::kLog);
  rotateLog(logPath);
  logToFile(logPath);
  logLine("Nimbrel agent " + versionText() + " started for " + config.tenant + " (device " + config.deviceId + ")");
  reportEvent(events::kStarted, {versionText(), config.tenant, config.deviceId});
  for (const auto& finding : folderFindings) logLine(finding);
  BackgroundTask updated("update notice", stop, tellUpdated);
  updated.start();
  if (!stopEvent->problem().ok()) logLine("the stop event is not watched: " + stopEvent->problem().message());

  if (config.isolated) {
    if (auto r = isolate(config, Isolation::On); !r.status.ok())
      logLine("could not re-apply isolation: " + r.status.message());
  }

  // From the first policy delivery on, once protection is on (or must be reported off), with
  // a copy of the record as it was then (server, token, keys and device never change during a
  // run); the copy is made before the start. While protection stays off no thread waits for it.
  std::optional<Config> protectConfig;
  BackgroundTask protect("protection", stop,
                         [&protectConfig](const platform::StopToken& s) { protectWorker(*protectConfig, s); });
  auto beatAndProtect = [&protect, &protectConfig](Config& c, CheckinState& st, const platform::StopToken& s) {
    HeartbeatOutcome outcome = heartbeat(c, st, s);
    if (st.startProtectWorker && protectWorkerNeeded()) {
      st.startProtectWorker = false;
      protectConfig = c;
      protect.start();
    }
    return outcome;
  };
  CheckinState checkin;
  // From the moment a new build runs it does the agent's work: this process only waits.
  checkin.onHandOver = [&stop] { stop.requestStop(); };
  switch (checkInUntilStopped(config, checkin, interval, stop, beatAndProtect)) {
    case RunEnd::RemoveAgent:
      // The background tasks end first: the keep-alive's guard check must not put back the
      // guard task that removal deletes, nor the protection worker write into the folder that
      // removal deletes. Then the agent ends, with success.
      stop.requestStop();
      for (BackgroundTask* task : {&alive, &tray, &updated, &protect}) task->join();
      selfUninstall(config);
      return ok();
    case RunEnd::HandedOver: {
      // The tasks end on the stop set at the hand-over and are joined on the way out; the
      // exit status then follows the new build's: 0, or 1 through the error.
      const int status = checkin.handedOverExit.value_or(1);
      if (status == 0) return ok();
      return Error("the new build ended with exit status " + std::to_string(status));
    }
    case RunEnd::Stopped: break;
  }
  logLine("stopping; the block list stays in place");
  reportEvent(events::kStopped);
  return ok();
}

}  // namespace nimbrel
