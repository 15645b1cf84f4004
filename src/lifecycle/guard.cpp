#include "lifecycle/guard.h"

#include <algorithm>
#include <optional>

#include "foundation/agent_folders.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/switches.h"
#include "foundation/tamper_note.h"
#include "foundation/user_files.h"
#include "lifecycle/agent_task.h"
#include "lifecycle/service_registration.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/tray_deployment.h"

namespace nimbrel {
namespace {

/// The agent writes `alive` every minute; older than this, it counts as stopped.
constexpr int64_t kAliveStaleSeconds = 240;
/// The guard runs every five minutes; a `guard-last` younger than this is from the run before.
constexpr int64_t kPreviousRunSeconds = 420;

// When ensureGuard last did its work (monotonic). Only the run loop's keep-alive task calls
// ensureGuard, so it needs no lock.
std::optional<int64_t> repairedAt;

void runQuietly(const Tool& tool, const std::vector<std::string>& args) {
  runTool(tool, args, kToolTimeLimit).status.ignore();  // every guard step is best effort
}

bool succeeds(const Tool& tool, const std::vector<std::string>& args) {
  return runTool(tool, args, kQueryTimeLimit).status.ok();
}

std::optional<int64_t> ageSeconds(const std::string& path, int64_t now) {
  auto info = platform::fileInfo(path);
  if (!info) return std::nullopt;
  return now - info->modifiedUnix;
}

}  // namespace

TaskDefinition guardTaskDefinition(const std::string& programPath) {
  TaskDefinition d;
  d.description = "Keeps Nimbrel protection running (Dravenor)";
  d.triggers = {TaskTrigger{TaskTrigger::Kind::Boot, "PT3M", "", ""},
                TaskTrigger{TaskTrigger::Kind::Time, "", "PT5M", "2026-01-01T00:00:00"}};
  d.principal.userId = "S-1-5-18";
  d.principal.runLevel = "HighestAvailable";
  d.settings = {
      {"MultipleInstancesPolicy", "IgnoreNew", {}},
      {"DisallowStartIfOnBatteries", "false", {}},
      {"StopIfGoingOnBatteries", "false", {}},
      {"StartWhenAvailable", "true", {}},
      {"ExecutionTimeLimit", "PT2M", {}},
      {"Enabled", "true", {}},
      {"Hidden", "true", {}},
  };
  d.program = programPath;
  d.quoteProgram = true;
  d.arguments = "guard";
  d.layout.triggersOnOwnLines = true;
  return d;
}

void resetGuardRepairTimeForTesting() { repairedAt.reset(); }

void ensureGuard() {
  if (switches::skipElevate() || dryRun()) return;
  const int64_t now = platform::clock().monotonicNanos();
  if (repairedAt && now - *repairedAt < std::chrono::nanoseconds(kGuardRepairPeriod).count()) return;
  repairedAt = now;  // before the steps: a failing step waits for the next period too

  // The folders are made and checked with their rights by the agent itself; icacls repeats
  // the same rights with the system's tool.
  ensureDataFolder().ignore();  // icacls below still runs
  runQuietly(tools::kIcacls, {dataDir(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F",
                              "*S-1-5-32-545:(RX)"});
  if (ensureRepliesFolder().ok())
    runQuietly(tools::kIcacls, {platform::joinPath(dataDir(), names::kReplies), "/grant", "*S-1-5-32-545:(OI)(CI)M"});

  // Without our own entry (an MSI package owns it) nothing is written.
  if (succeeds(tools::kReg, {"query", kUninstallKey}))
    runQuietly(tools::kReg, {"add", kUninstallKey, "/v", "NoRemove", "/t", "REG_DWORD", "/d", "1", "/f"});

  // Made again each time, never only looked up: a task of this name that a user made first
  // would otherwise stand in for the guard, running whatever that user chose.
  auto program = platform::ownProgramPath();
  if (!program.ok() || !programPlaceForTasks(program.value).ok()) return;
  auto file = TaskDefinitionFile::write(names::kGuardTaskFile,
                                        taskDocument(guardTaskDefinition(program.value), TaskEncoding::Utf16));
  if (!file.ok()) return;
  runQuietly(tools::kSchtasks, {"/Create", "/TN", kGuardTaskName, "/XML", file.value.path(), "/F"});
}

void cmdGuard() {
  // The guard watches the installed agent, whatever --config says.
  setConfigPath(defaultConfigPath());
  if (!loadConfig().ok()) return;  // not enrolled: nothing to guard

  auto task = runTool(tools::kSchtasks, {"/Query", "/TN", kAgentTaskName, "/XML"}, kQueryTimeLimit);
  if (!task.status.ok()) {
    tamperNote("the Nimbrel background task had been deleted; it was put back");
    // Silent by design: what the console learns comes from the note.
    registerService().status.ignore();
  } else {
    std::string xml = task.output;
    xml.erase(std::remove(xml.begin(), xml.end(), '\0'), xml.end());  // the tool may write UTF-16
    if (xml.find("<Enabled>false</Enabled>") != std::string::npos) {
      // The task itself or one of its parts (a trigger) was switched off.
      tamperNote("the Nimbrel background task had been disabled; it was switched on again");
      runQuietly(tools::kSchtasks, {"/Change", "/TN", kAgentTaskName, "/ENABLE"});
      runQuietly(tools::kSchtasks, {"/Run", "/TN", kAgentTaskName});
    } else {
      const int64_t now = platform::clock().nowUnixSeconds();
      const std::string guardLast = platform::joinPath(dataDir(), names::kGuardLast);
      auto sinceLastRun = ageSeconds(guardLast, now);
      const bool previousRunRecent = sinceLastRun && *sinceLastRun < kPreviousRunSeconds;
      writeUserFile(guardLast, platform::rfc3339Utc(now), 0600, WriteMode::Overwrite)
          .ignore();  // without it the next run only skips a note
      auto aliveAge = ageSeconds(platform::joinPath(dataDir(), names::kAlive), now);
      if (!aliveAge || *aliveAge > kAliveStaleSeconds) {
        // A missing `alive` (a fresh installation) or a long pause since the last guard run
        // (the computer was off or asleep) is no sign of tampering.
        if (aliveAge && previousRunRecent) tamperNote("the Nimbrel agent had been stopped; it was started again");
        runQuietly(tools::kSchtasks, {"/Run", "/TN", kAgentTaskName});
      }
    }
  }
  const platform::StopToken never;  // one short check: bounded by the tools' own limits
  ensureTray(never);
}

}  // namespace nimbrel
