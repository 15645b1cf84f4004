#include "checkin/heartbeat.h"

#include <cstdlib>
#include <utility>

#include "build_settings.h"
#include "checkin/command_result.h"
#include "checkin/heartbeat_answer.h"
#include "checkin/status_file.h"
#include "checkin/user_files_delivery.h"
#include "foundation/agent_events.h"
#include "foundation/api_client.h"
#include "foundation/device_facts.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/switches.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "presence/notify.h"
#include "protection/blocklist_sync.h"
#include "protection/hosts_file.h"
#include "protection/policy_delivery.h"
#include "protection/protection_state.h"
#include "update/self_update.h"

namespace nimbrel {
namespace {

constexpr int kRemovedAfterRefusals = 3;
constexpr int kUninstallAfterRefusals = 6;
constexpr int64_t kAutoUpdateGapSeconds = 3600;

void markRemoved(Config& config) {
  if (auto st = applyHosts(config, {}); !st.ok()) logLine("could not remove the block list: " + st.message());
  config.hostsEnforced = false;
  config.blocklistVersion = 0;
  config.removed = true;
  protection().clearPolicy();
  if (auto st = saveConfig(config); !st.ok()) logLine("could not save state: " + st.message());
  writeStatus(config);
  notify("Nimbrel protection has ended", "This computer was removed from " + config.tenant +
                                             "'s Nimbrel protection, so it is no longer protected. If this is a "
                                             "mistake, contact " +
                                             build::kSupportEmail + ".")
      .ignore();  // the user is told through the status icon or msg.exe; neither is needed to end protection
}

HeartbeatOutcome handleRefusal(Config& config, CheckinState& state, const CallResult& result) {
  if (!result.status.is(ErrorKind::Refused)) return HeartbeatOutcome::Continue;
  ++state.refusals;
  logLine("this device is no longer enrolled; run 'nimbrel-agent enroll' again");
  if (state.refusals >= kRemovedAfterRefusals && !config.removed) markRemoved(config);
  if (state.refusals >= kUninstallAfterRefusals) {
    logLine("device removed in the console; removing Nimbrel from this computer");
    return HeartbeatOutcome::RemoveAgentNow;
  }
  return HeartbeatOutcome::Continue;
}

/// True when an update handed over to the new build (which has ended since). An update the
/// console asked for runs whatever NIMBREL_NO_AUTOUPDATE says and however recent the last
/// automatic attempt was.
bool updateWhenDue(const Config& config, CheckinState& state, const HeartbeatAnswer& answer,
                   const platform::StopToken& stop) {
  RequestFlags& flags = state.requests;
  const int64_t now = platform::clock().nowUnixSeconds();
  bool due = flags.update ||
             (buildNumberValue() < answer.agentBuild && platform::getEnv(switches::kNoAutoUpdate) != "1" &&
              now - state.lastUpdateAttempt > kAutoUpdateGapSeconds);
  if (!due) return false;
  flags.update = false;
  state.lastUpdateAttempt = now;
  auto result = selfUpdate(config, state.onHandOver, stop.asRequest());
  if (result.handedOver) {
    state.handedOverExit = result.handedOver;
    return true;
  }
  if (!result.status.ok()) {
    logLine(std::string("update not applied, still running build ") + buildNumber() + ": " + result.status.message());
  } else {
    logLine("update: " + result.text);
  }
  return false;
}

// The restart itself is the run loop's: it owns the threads that must end first.
HeartbeatOutcome restartWhenRequested(Config& config, CheckinState& state) {
  RequestFlags& flags = state.requests;
  if (!flags.restart) return HeartbeatOutcome::Continue;
  flags.restart = false;
  config.blocklistVersion = -1;
  if (auto st = saveConfig(config); !st.ok()) logLine("could not save state: " + st.message());
  logLine("restart requested by the Nimbrel console; restarting");
  return HeartbeatOutcome::RestartNow;
}

}  // namespace

HeartbeatOutcome heartbeat(Config& config, CheckinState& state, const platform::StopToken& stop) {
  const platform::StopRequested stopRequested = stop.asRequest();
  Json body = Json::object();
  body["agent_version"] = versionText();
  body["blocklist_version"] = config.blocklistVersion;
  body["hosts_enforced"] = config.hostsEnforced;
  body["isolated"] = config.isolated;
  body["os_version"] = osVersion();
  body["user"] = config.user;

  Json json;
  CallResult result = call(config, "POST", "/agent/heartbeat", body, &json, true, stopRequested);
  HeartbeatAnswer answer;
  if (result.status.ok()) {
    auto decoded = heartbeatAnswerFromJson(json);
    result.status = decoded.status;
    answer = std::move(decoded.value);
  }
  if (result.status.is(ErrorKind::Stopped)) return HeartbeatOutcome::Continue;  // the run loop sees the stop
  if (!result.status.ok()) {
    logLine("check-in failed: " + result.status.message());
    if (failureStreakWorthReporting(++state.failures))
      reportEvent(events::kCheckinFailing, {std::to_string(state.failures), result.status.message()});
    return handleRefusal(config, state, result);
  }
  state.refusals = 0;
  if (const int failed = std::exchange(state.failures, 0); failed >= kFailureStreakReported)
    reportEvent(events::kCheckinRecovered, {std::to_string(failed)});
  bool changed = false;

  if (!answer.tenant.empty() && answer.tenant != config.tenant) {
    logLine("this device now belongs to " + answer.tenant);
    config.tenant = answer.tenant;
    changed = true;
  }

  if (config.blocklistVersion != answer.blocklistVersion || !config.hostsEnforced) {
    const int64_t before = config.blocklistVersion;
    if (auto err = syncBlocklist(config); !err.ok()) {
      if (config.blocklistVersion != before) logLine("block list: " + err.message());
    } else {
      logLine("block list v" + std::to_string(config.blocklistVersion) + " applied (" +
              std::to_string(config.blockedDomains) + " domains)");
    }
    changed = true;
  }

  if (setProtectPolicy(config, answer.protect)) state.startProtectWorker = true;
  writeStatus(config);
  deliverReplies(config, stopRequested);
  deliverTamperNotes(config, stopRequested);

  for (const auto& command : answer.commands) {
    // Commands not run yet stay unanswered: the agent is stopping, not refusing them.
    if (stop.stopRequested()) {
      logLine("command " + command.type + ": not run, the agent is stopping");
      continue;
    }
    CommandOutcome outcome = runCommand(config, command, stopRequested);
    logLine("command " + command.type + ": ok=" + (outcome.ok ? "true" : "false"));
    // A command cut short by the stop is not reported: half of it is no result.
    if (!stop.stopRequested())
      reportCommandResult(config, command.id, command.type, outcome.ok, outcome.result, stopRequested)
          .ignore();  // logged inside; the console does not send a command twice
    state.requests.add(outcome.requests);
    changed = true;
  }

  // Every result has been reported by now. Removal ends the agent, so nothing after it runs
  // (the record is the removal's to handle: saving it would only bring the state file back).
  if (state.requests.uninstall) {
    state.requests.uninstall = false;
    return HeartbeatOutcome::RemoveAgentNow;
  }
  if (changed) {
    if (auto err = saveConfig(config); !err.ok()) logLine("could not save state: " + err.message());
  }
  // A stopping agent neither updates nor starts itself again.
  if (stop.stopRequested()) return HeartbeatOutcome::Continue;
  if (updateWhenDue(config, state, answer, stop)) return HeartbeatOutcome::HandedOver;
  return restartWhenRequested(config, state);
}

}  // namespace nimbrel
