#include "presence/tray_deployment.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "build_settings.h"
#include "foundation/api_client.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/signed_download.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "presence/status_texts.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

const Tool kTaskkill{"taskkill", ""};
constexpr int64_t kFetchInterval = 30LL * 60 * 1000000000;
constexpr int64_t kUserStartInterval = 600LL * 1000000000;

/// What both tasks share: `"trayPath" tray` with the least privilege, no time limit, on
/// batteries too, with the given instance policy. Settings on one line, plain line feeds.
TaskDefinition trayTask(const std::string& description, const std::string& trayPath, const char* instances) {
  TaskDefinition d;
  d.description = description;
  d.principal.runLevel = "LeastPrivilege";
  d.settings = {
      {"MultipleInstancesPolicy", instances, {}},
      {"DisallowStartIfOnBatteries", "false", {}},
      {"StopIfGoingOnBatteries", "false", {}},
      {"ExecutionTimeLimit", "PT0S", {}},
  };
  d.program = trayPath;
  d.quoteProgram = true;
  d.arguments = "tray";
  return d;
}

bool schtasks(const std::vector<std::string>& args) {
  return runTool(tools::kSchtasks, args, kToolTimeLimit).status.ok();
}

/// Hands the definition to `schtasks /Create /TN task /XML file /F`; false when it could not
/// be written or schtasks failed. The file is deleted on the way out.
bool createTask(const char* task, const char* fileName, const TaskDefinition& definition) {
  auto file = TaskDefinitionFile::write(fileName, taskDocument(definition, TaskEncoding::Utf16));
  if (!file.ok()) return false;
  return schtasks({"/Create", "/TN", task, "/XML", file.value.path(), "/F"});
}

std::string trayProgramBeside(const std::string& program) {
  return platform::joinPath(platform::dirName(program), tray_names::kProgram);
}

std::string trayBuildPath() { return platform::joinPath(dataDir(), tray_names::kBuildFile); }

int64_t recordedTrayBuild() {
  auto text = platform::readFile(trayBuildPath(), nullptr, 64);
  if (!text.ok()) return 0;
  const std::string digits = trimSpace(text.value);
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stoll(digits);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool due(const std::optional<int64_t>& last, int64_t interval, int64_t now) { return !last || now - *last > interval; }

/// The running icon holds its program file: end it, so that the new one can take its place.
void endRunningIcon() {
  schtasks({"/End", "/TN", tray_names::kLogonTask});
  runTool(kTaskkill, {"/IM", tray_names::kProgram, "/F"}, kToolTimeLimit)
      .ignore();  // an icon that is not running is what this wants
  platform::clock().sleepFor(1500ms);
}

/// Turns a download's failure into the icon's words.
Status downloadRefusal(const DownloadOutcome& outcome) {
  switch (outcome.step) {
    case DownloadStep::Done: return ok();
    case DownloadStep::Copy:
      if (outcome.status.is(ErrorKind::Stopped)) return outcome.status;
      [[fallthrough]];
    case DownloadStep::Digest: return Error("status icon program did not match its signed checksum; refused");
    case DownloadStep::Fetch:
    case DownloadStep::Create:
    case DownloadStep::Place: return outcome.status;
  }
  return outcome.status;
}

}  // namespace

bool isTrayDownloadName(const std::string& file) {
  const std::string prefix = "nimbrel-tray-windows-", suffix = ".exe";
  if (file.size() <= prefix.size() + suffix.size()) return false;
  if (file.compare(0, prefix.size(), prefix) != 0) return false;
  if (file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return std::all_of(file.begin() + prefix.size(), file.end() - suffix.size(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

TaskDefinition trayLogonTaskDefinition(const std::string& trayPath) {
  // One task for the whole INTERACTIVE group: while one user's icon runs, IgnoreNew would give
  // the next user to sign in none. Every logon gets its instance; the icon's per-session
  // claim ends a second one in the same session at once.
  TaskDefinition d = trayTask("Shows the Nimbrel status icon next to the clock (Dravenor)", trayPath, "Parallel");
  d.triggers = {TaskTrigger{TaskTrigger::Kind::Logon, "", "", ""}};  // no user named: anyone's logon
  d.principal.groupId = "S-1-5-4";                                   // INTERACTIVE
  d.settings.push_back({"Enabled", "true", {}});
  return d;
}

TaskDefinition trayNowTaskDefinition(const std::string& user, const std::string& trayPath) {
  TaskDefinition d = trayTask("Shows the Nimbrel status icon now (Dravenor)", trayPath, "IgnoreNew");
  d.principal.userId = user;
  d.principal.logonType = "InteractiveToken";
  d.settings.push_back({"Hidden", "true", {}});
  return d;
}

Result<int64_t> fetchTray(const std::string& target, const platform::StopRequested& stop) {
  auto config = loadConfig();
  if (!config.ok()) return config.status.error();
  auto offer = fetchOffer(config.value, "/agent/tray", stop);
  if (!offer.ok()) return offer.status.error();
  const SignedOffer& o = offer.value;
  if (!verify(config.value, offerSignedText("agent-tray", o), o.sig) || !isTrayDownloadName(o.file))
    return Error("status icon program did not verify; refused");
  // Unlike the agent's own update: no test run, nothing parked; the checked file takes the
  // old one's place, once the running icon has let go of it.
  DownloadOutcome download = downloadVerified(downloadAddress(config.value.server, o.file), o.sha256, target, 0755,
                                              endRunningIcon, stop);
  if (download.step != DownloadStep::Done) return downloadRefusal(download).error();
  return o.build;
}

void createTrayTask(const std::string& trayPath) {
  createTask(tray_names::kLogonTask, tray_names::kLogonTaskFile, trayLogonTaskDefinition(trayPath));
}

bool trayRunning() {
  auto listed = runTool(tools::kTasklist, {"/FI", std::string("IMAGENAME eq ") + tray_names::kProgram, "/NH"},
                        kQueryTimeLimit);
  if (!listed.status.ok()) return false;
  return lowerAscii(listed.output).find(tray_names::kProgram) != std::string::npos;
}

void startTrayForUser(const std::string& trayPath) {
  auto asked = runTool(tools::kPowerShell,
                       {"-NoProfile", "-NonInteractive", "-Command", "(Get-CimInstance Win32_ComputerSystem).UserName"},
                       kPowerShellTimeLimit);
  if (!asked.status.ok()) return;
  const std::string user = trimSpace(asked.output);
  // The name goes into the definition as it is: nothing in it may need escaping.
  if (user.empty() || user.find_first_of("<>&\"\r\n") != std::string::npos) return;
  if (!createTask(tray_names::kNowTask, tray_names::kNowTaskFile, trayNowTaskDefinition(user, trayPath))) return;
  schtasks({"/Run", "/TN", tray_names::kNowTask});
  platform::clock().sleepFor(5s);
  schtasks({"/Delete", "/TN", tray_names::kNowTask, "/F"});
}

void ensureTray(TrayDeployment& state, const std::string& trayPath, const platform::StopToken& stop) {
  if (dryRun()) return;

  const bool needed = !platform::fileExists(trayPath) || recordedTrayBuild() < buildNumberValue();
  bool fetched = false;
  const int64_t now = platform::clock().monotonicNanos();
  if (needed && due(state.lastFetch, kFetchInterval, now)) {
    state.lastFetch = now;
    auto build = fetchTray(trayPath, stop.asRequest());
    if (!build.ok()) {
      logLine("status icon: " + build.error().message());
    } else {
      fetched = true;
      if (auto saved = platform::replaceFileAtomically(trayBuildPath(), std::to_string(build.value), 0644, false);
          !saved.ok())
        logLine("status icon: " + saved.message());
    }
  }
  if (stop.stopRequested() || !platform::fileExists(trayPath)) return;
  if (!fetched && trayRunning()) return;
  if (fetched || !schtasks({"/Query", "/TN", tray_names::kLogonTask})) createTrayTask(trayPath);
  schtasks({"/Run", "/TN", tray_names::kLogonTask});
  if (platform::clock().waitFor(stop, 3s) || trayRunning()) return;
  const int64_t later = platform::clock().monotonicNanos();
  if (due(state.lastUserStart, kUserStartInterval, later)) {
    state.lastUserStart = later;
    startTrayForUser(trayPath);
  }
}

void ensureTray(const platform::StopToken& stop) {
  // One record per process, as the guard and the agent each keep their own: the agent's
  // deployment task and a later guard run in the same process share it. First in the lock
  // order (base/process_wide.h): held across the download.
  static std::mutex lock;
  static TrayDeployment state;
  std::lock_guard<std::mutex> held(lock);
  if (dryRun()) return;
  auto program = platform::ownProgramPath();
  if (!program.ok()) return;
  ensureTray(state, trayProgramBeside(program.value), stop);
}

void removeTray() {
  schtasks({"/End", "/TN", tray_names::kLogonTask});
  schtasks({"/Delete", "/TN", tray_names::kLogonTask, "/F"});
  runTool(kTaskkill, {"/IM", tray_names::kProgram, "/F"}, kToolTimeLimit).ignore();  // best effort, as above
  if (auto program = platform::ownProgramPath(); program.ok())
    platform::removeFile(trayProgramBeside(program.value)).ignore();  // best effort: removal goes on
  platform::removeFile(statusPath()).ignore();                        // as above
}

}  // namespace nimbrel
