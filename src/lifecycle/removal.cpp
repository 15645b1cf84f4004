// The removals themselves: by a person with a confirmed password, by the uninstall wizard,
// and by order of the console.
#include "lifecycle/removal.h"

#include <functional>

#include "foundation/agent_events.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "lifecycle/agent_task.h"
#include "lifecycle/folder_removal.h"
#include "lifecycle/guard.h"
#include "lifecycle/service_registration.h"
#include "lifecycle/start_menu.h"
#include "platform/agent_stop_event.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/tray_deployment.h"
#include "protection/hosts_file.h"
#include "protection/isolation.h"

namespace nimbrel {
namespace {

enum class UpdateLeftovers { Delete, Keep };

// A file that is missing or cannot be deleted is skipped: the rest still goes. The state
// folder goes last and only when nothing else (alive, replies, the protection files) is left.
void deleteAgentFiles(UpdateLeftovers leftovers) {
  const std::string config = configPath();
  const std::string state = stateDir();
  std::vector<std::string> files = {
      config,
      config + names::kStateFileTemporarySuffix,
      platform::joinPath(state, names::kLog),
      platform::joinPath(state, std::string(names::kLog) + names::kOldSuffix),
      platform::joinPath(state, names::kPfIsolate),
  };
  if (leftovers == UpdateLeftovers::Delete) {
    if (auto program = platform::ownProgramPath(); program.ok() && !program.value.empty()) {
      files.push_back(program.value + names::kOldSuffix);
      files.push_back(program.value + names::kNewSuffix);
    }
  }
  for (const auto& file : files) platform::removeFile(file).ignore();  // best effort, see above
  platform::removeEmptyDir(state).ignore();                            // stays while it holds other files
}

// The agent ends after its current check-in, so it cannot put back what removal takes away.
void stopRunningAgent() {
  platform::signalAgentStop(stateDir(), kAgentStopWait).ignore();  // the task's end follows in unregisterService
}

void scheduleRemovalOf(const std::string& folder, const std::function<void(const std::string&)>& tell) {
  if (folder.empty() || unattended()) return;
  if (auto st = scheduleFolderRemoval(folder); !st.ok()) tell(st.message());
}

}  // namespace

Status cmdRemove(const Output& io) {
  reportEvent(events::kRemoved, {"the remove command"});
  stopRunningAgent();
  unregisterService();
  auto loaded = loadConfig();
  if (!loaded.ok()) return ok();  // never enrolled here: the tasks and entry were all there was
  Config config = loaded.value;
  if (config.isolated) {
    if (auto r = isolate(config, Isolation::Off); !r.status.ok())
      io.err << "could not lift isolation: " + r.status.message() + "\n";
  }
  if (auto st = applyHosts(config, {}); !st.ok())
    io.err << "could not clean " + hostsPath() + ": " + st.message() + "\n";
  deleteAgentFiles(UpdateLeftovers::Delete);
  // Run by the installer package, the program is one of the package's files: the package
  // deletes it, and a deletion started now would go ahead even if the package rolled back.
  if (!msiFlag()) scheduleRemovalOf(ownNimbrelFolder(), [&](const std::string& text) { io.err << text + "\n"; });
  io.out << "Nimbrel agent removed from this device.\n";
  return ok();
}

void wipeInstall(const Output& io, const Config* config) {
  reportEvent(events::kRemoved, {"the uninstall wizard"});
  stopRunningAgent();
  if (config) {
    Config copy = *config;
    if (copy.isolated) isolate(copy, Isolation::Off).status.ignore();  // best effort: removal goes on
    applyHosts(copy, {}).ignore();                                     // best effort: removal goes on
  }
  unregisterService();
  deleteAgentFiles(UpdateLeftovers::Keep);
  // The installed folder, wherever this copy runs from: the wizard may run from Downloads.
  scheduleRemovalOf(installedProgramFolder(), [&](const std::string& text) { io.err << text + "\n"; });
}

void selfUninstall(const Config& config) {
  logLine("removal requested by the Nimbrel console: removing Nimbrel from this device");
  reportEvent(events::kRemoved, {"ordered by the Nimbrel console"});
  Config copy = config;
  if (copy.isolated) isolate(copy, Isolation::Off).status.ignore();  // best effort: removal goes on
  applyHosts(copy, {}).ignore();                                     // best effort: removal goes on
  deleteAgentFiles(UpdateLeftovers::Delete);
  if (const std::string link = startMenuLink(); !link.empty()) platform::removeFile(link).ignore();  // may be gone
  removeTray();
  // The agent task is deleted but not ended: the process that runs it is this one.
  std::vector<std::string> planned;
  sh(planned, OnFailure::Ignore, tools::kReg, {"delete", kUninstallKey, "/f"}, kToolTimeLimit).ignore();
  if (!dryRun()) platform::removeEventSource().ignore();  // best effort: removal goes on
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/End", "/TN", kGuardTaskName}, kToolTimeLimit).ignore();
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/Delete", "/TN", kGuardTaskName, "/F"}, kToolTimeLimit).ignore();
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/Delete", "/TN", kAgentTaskName, "/F"}, kToolTimeLimit).ignore();
  // A package's program stays for its package: without it, "msiexec /x" would run the
  // package's removal action from a missing file and roll back, and its entry could never go.
  // With the enrolment gone, that removal needs no password.
  // (Nothing is logged: the log file is gone already.)
  if (installedByPackage()) return;
  scheduleRemovalOf(ownNimbrelFolder(), [](const std::string& text) { logLine(text); });
}

Status cmdUnenroll(const Output& io) {
  auto loaded = loadConfig();
  if (!loaded.ok()) return Error("not enrolled");
  Config config = loaded.value;
  if (auto st = applyHosts(config, {}); !st.ok())
    io.err << "could not clean " + hostsPath() + ": " + st.message() + "\n";
  return platform::removeFile(configPath());
}

}  // namespace nimbrel
