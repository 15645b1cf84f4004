#include "lifecycle/service_registration.h"

#include <atomic>
#include <optional>
#include <vector>

#include "build_settings.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/task_definition.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/agent_task.h"
#include "lifecycle/guard.h"
#include "lifecycle/install_sources.h"
#include "lifecycle/start_menu.h"
#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/program_place.h"
#include "presence/tray_deployment.h"

namespace nimbrel {
namespace {

constexpr const char* kUninstallRoot = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::atomic<bool> msi{false};

std::string joined(const std::vector<std::string>& pieces, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) out += (i ? sep : "") + pieces[i];
  return out;
}

void writeUninstallEntry(std::vector<std::string>& planned, const std::string& program) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"DisplayName", "Nimbrel Agent"},
      {"DisplayVersion", std::string(kProductVersion) + "." + buildNumber()},
      {"Publisher", "Dravenor"},
      {"UninstallString", "\"" + program + "\" remove"},
      {"DisplayIcon", program},
      {"URLInfoAbout", build::kProductUrl},
      {"HelpLink", std::string("mailto:") + build::kSupportEmail},
  };
  for (const auto& [name, data] : texts)
    sh(planned, OnFailure::Ignore, tools::kReg, {"add", kUninstallKey, "/v", name, "/d", data, "/f"}, kToolTimeLimit)
        .ignore();  // best effort: the agent works without its entry in the programs list
  for (const char* name : {"NoModify", "NoRemove", "NoRepair"})
    sh(planned, OnFailure::Ignore, tools::kReg, {"add", kUninstallKey, "/v", name, "/t", "REG_DWORD", "/d", "1", "/f"},
       kToolTimeLimit)
        .ignore();  // the guard sets NoRemove again every 30 minutes
}

}  // namespace

Status programPlaceForTasks(const std::string& program) {
  auto place = platform::checkProgramPlace(program);
  if (place.ok()) return place;
  return Error("the program runs from a place users of this computer can change (" + place.message() +
                   "), so a task that runs it as SYSTEM would run whatever they put there. Copy it to " +
                   installedProgramPath() + " (the installer does this) and run setup from there",
               ErrorKind::Refused);
}

bool msiFlag() { return msi.load(); }
void setMsiFlag(bool on) { msi.store(on); }

bool msiEntryListed(const std::string& regQueryOutput) {
  std::string key;
  for (const auto& raw : split(regQueryOutput, "\n")) {
    const std::string line = trimSpace(raw);
    if (startsWith(line, "HKEY_")) {
      key = toLower(line);
    } else if (startsWith(line, "DisplayName") && line.find("Nimbrel Agent") != std::string::npos &&
               !endsWith(key, "\\nimbrel")) {
      return true;
    }
  }
  return false;
}

bool installedByPackage() {
  // Started directly, also in dry-run mode: it only reads.
  auto listed = runTool(tools::kReg, {"query", kUninstallRoot, "/s"}, kQueryTimeLimit);
  return listed.status.ok() && msiEntryListed(listed.output);
}

RegistrationResult registerService() {
  auto program = platform::ownProgramPath();
  if (!program.ok()) return {"", program.status};
  if (auto place = programPlaceForTasks(program.value); !place.ok()) return {"", place};
  const bool dry = dryRun();
  std::vector<std::string> planned;  // every sh call of this run adds to it in dry-run mode

  sh(planned, OnFailure::Ignore, tools::kIcacls,
     {stateDir(), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"}, kToolTimeLimit)
      .ignore();  // the state folder was made with these rights; this repeats them with the system's tool
  sh(planned, OnFailure::Ignore, tools::kSchtasks, {"/End", "/TN", kAgentTaskName}, kToolTimeLimit)
      .ignore();  // an agent that does not run is not an error

  // Windows versions differ in the encodings schtasks takes: UTF-16 first, then UTF-8.
  Status lastAttempt;
  bool created = false;
  for (bool utf16 : {true, false}) {
    std::optional<TaskDefinitionFile> file;  // exists only for its schtasks call
    std::string path;
    if (dry) {
      path = TaskDefinitionFile::plannedPath(names::kAgentTaskFile);
    } else {
      auto written = TaskDefinitionFile::write(names::kAgentTaskFile, taskXML(program.value, utf16));
      if (!written.ok()) return {"", written.status};
      file.emplace(std::move(written.value));
      path = file->path();
    }
    lastAttempt = sh(planned, OnFailure::Report, tools::kSchtasks,
                     {"/Create", "/TN", kAgentTaskName, "/XML", path, "/F"}, kToolTimeLimit);
    if (lastAttempt.ok()) {
      created = true;
      break;
    }
  }
  if (!created) {
    auto plain = sh(planned, OnFailure::Report, tools::kSchtasks,
                    {"/Create", "/TN", kAgentTaskName, "/TR", "\"" + program.value + "\" run", "/SC", "ONSTART", "/RU",
                     "SYSTEM", "/RL", "HIGHEST", "/F"},
                    kToolTimeLimit);
    if (!plain.ok()) return {"", Error(lastAttempt.message() + "; then " + plain.message(), plain.error())};
  }

  if (!msiFlag()) {
    if (installedByPackage()) {
      setMsiFlag(true);
      // The MSI package's entry shows the agent; a second one of ours would list it twice.
      sh(planned, OnFailure::Ignore, tools::kReg, {"delete", kUninstallKey, "/f"}, kToolTimeLimit).ignore();
    } else {
      writeUninstallEntry(planned, program.value);
    }
  }

  // The Application log's source; its texts are this program's message table.
  if (auto source = dry ? ok() : platform::registerEventSource(program.value); !source.ok())
    logLine("event log: " + source.message());
  sh(planned, OnFailure::Ignore, tools::kPowerShell,
     {"-NoProfile", "-Command", shortcutScript(startMenuLink(), program.value)}, kPowerShellTimeLimit)
      .ignore();  // the shortcut is a convenience; the run loop puts a missing one back

  auto started = sh(planned, OnFailure::Report, tools::kSchtasks, {"/Run", "/TN", kAgentTaskName}, kToolTimeLimit);
  if (!started.ok())
    return {"background task registered; it could not be started now and will start at the next restart (" +
                started.message() + ")",
            ok()};
  std::string message = "background service registered and started";
  if (dry) message += " [dry run: " + joined(planned, " ; ") + "]";
  return {message, ok()};
}

void unregisterService() {
  std::vector<std::string> planned;  // in dry-run mode the tool steps are only planned
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/End", "/TN", kAgentTaskName},
           {"/Delete", "/TN", kGuardTaskName, "/F"},
           {"/Delete", "/TN", kAgentTaskName, "/F"},
       })
    sh(planned, OnFailure::Ignore, tools::kSchtasks, args, kToolTimeLimit).ignore();  // best effort, every step
  sh(planned, OnFailure::Ignore, tools::kReg, {"delete", kUninstallKey, "/f"}, kToolTimeLimit).ignore();
  if (!dryRun()) platform::removeEventSource().ignore();  // best effort, as every step here
  platform::removeFile(startMenuLink()).ignore();         // a missing shortcut is what we want
  removeTray();
}

}  // namespace nimbrel
