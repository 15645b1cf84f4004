#include "presence/tray_deployment.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "build_settings.h"
#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/user_file.h"
#include "platform/utf16.h"
#include "presence/status_texts.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

const Tool kTaskkill{"taskkill", ""};
constexpr int64_t kFetchInterval = 30LL * 60 * 1000000000;
constexpr int64_t kUserStartInterval = 600LL * 1000000000;
constexpr uint64_t kDownloadLimit = 67108864;
constexpr std::chrono::seconds kDownloadTime{300};

std::string schemaHeader() {
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
}

std::string commandOf(const std::string& trayPath) {
  std::string quoted = "\"";
  for (char c : trayPath) quoted += c == '&' ? std::string("&amp;") : std::string(1, c);
  return quoted + "\"";
}

std::string actions(const std::string& trayPath) {
  return "  <Actions Context=\"Author\"><Exec><Command>" + commandOf(trayPath) +
         "</Command><Arguments>tray</Arguments></Exec></Actions>\n";
}

// Task Scheduler definitions are read as UTF-16 with a byte-order mark.
std::string utf16le(const std::string& utf8) {
  const std::u16string units = platform::toUtf16(utf8);
  std::string out = "\xFF\xFE";
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

/// Writes a definition into a new file of an unguessable name in the temporary folder (which
/// every user can write on Windows: a name known in advance could be planted); the path, or
/// nothing when it could not be written.
std::optional<std::string> writeDefinition(const std::string& name, const std::string& xml) {
  auto folder = platform::UserFolder::open(platform::tempDir());
  if (!folder.ok()) return std::nullopt;
  auto file = folder.value.createTemporary(name, 0600);
  if (!file.ok()) return std::nullopt;
  if (!file.value.overwrite(utf16le(xml)).ok() || !file.value.flush().ok()) {
    file.value.remove().ignore();  // best effort: a half-written definition is never used
    return std::nullopt;
  }
  return platform::joinPath(folder.value.path(), file.value.name());
}

bool schtasks(const std::vector<std::string>& args) { return runTool(tools::kSchtasks, args, kToolTimeLimit).status.ok(); }

std::string trayProgramBeside(const std::string& program) {
  return platform::joinPath(platform::dirName(program), tray_names::kProgram);
}

std::string trayBuildPath() { return platform::joinPath(dataDir(), tray_names::kBuildFile); }

int64_t recordedTrayBuild() {
  auto text = platform::readFile(trayBuildPath(), nullptr, 64);
  if (!text.ok()) return 0;
  const std::string digits = trimSpace(text.value);
  if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return 0;
  return std::stoll(digits);
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool due(const std::optional<int64_t>& last, int64_t interval, int64_t now) { return !last || now - *last > interval; }

/// The body of a 200 answer at `url` into `target` + ".new" under a name of this download's
/// own, renamed over `target` only when its digest is `sha256`.
Status download(const std::string& url, const std::string& sha256, const std::string& target) {
  platform::HttpRequest request;
  request.url = url;
  request.timeout = kDownloadTime;
  request.maxBody = kDownloadLimit;
  platform::HttpResponse response = platform::httpSend(request);
  if (response.status == 0) return response.transport;
  if (response.status != 200) return Error("download failed: " + response.statusLine);

  auto folder = platform::UserFolder::open(platform::dirName(target));
  if (!folder.ok()) return folder.status;
  // A name of its own: the agent and the guard may download at the same moment.
  auto file = folder.value.createTemporary(platform::baseName(target) + ".new", 0755);
  if (!file.ok()) return file.status;
  const Error mismatch("status icon program did not match its signed checksum; refused");
  if (!response.bodyError.ok() || sha256Hex(response.body) != sha256 ||
      !file.value.overwrite(response.body).ok() || !file.value.flush().ok()) {
    file.value.remove().ignore();  // best effort: an unchecked file must not stay
    return mismatch;
  }
  Status moved = file.value.renameTo(platform::baseName(target));
  if (!moved.ok()) {
    // The running icon holds the file: end it and try once more.
    schtasks({"/End", "/TN", tray_names::kLogonTask});
    runTool(kTaskkill, {"/IM", tray_names::kProgram, "/F"}, kToolTimeLimit);
    platform::clock().sleepFor(1500ms);
    moved = file.value.renameTo(platform::baseName(target));
    if (!moved.ok()) file.value.remove().ignore();  // best effort, as above
  }
  return moved;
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

std::string trayLogonTaskXml(const std::string& trayPath) {
  return schemaHeader() +
         "  <RegistrationInfo><Description>Shows the Nimbrel status icon next to the clock "
         "(Dravenor)</Description></RegistrationInfo>\n"
         "  <Triggers><LogonTrigger><Enabled>true</Enabled></LogonTrigger></Triggers>\n"
         "  <Principals><Principal id=\"Author\"><GroupId>S-1-5-4</GroupId><RunLevel>LeastPrivilege</RunLevel>"
         "</Principal></Principals>\n"
         "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
         "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
         "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"
         "<Enabled>true</Enabled></Settings>\n" +
         actions(trayPath) + "</Task>";
}

std::string trayNowTaskXml(const std::string& user, const std::string& trayPath) {
  return schemaHeader() +
         "  <RegistrationInfo><Description>Shows the Nimbrel status icon now (Dravenor)</Description>"
         "</RegistrationInfo>\n"
         "  <Principals><Principal id=\"Author\"><UserId>" +
         user +
         "</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel>"
         "</Principal></Principals>\n"
         "  <Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"
         "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
         "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"
         "<Hidden>true</Hidden></Settings>\n" +
         actions(trayPath) + "</Task>";
}

Result<int64_t> fetchTray(const std::string& target) {
  auto config = loadConfig();
  if (!config.ok()) return config.status.error();
  Json answer;
  CallResult offer = call(config.value, "GET", "/agent/tray", std::nullopt, &answer, true);
  if (!offer.status.ok()) return offer.status.error();
  std::string file, version, sha256, sig;
  int64_t build = 0;
  JsonFields(answer).text("file", file).integer("build", build).text("version", version).text("sha256", sha256).text(
      "sig", sig);
  const std::string signedText = "agent-tray|windows/" + std::string(platform::buildArchitecture()) + "|" + version +
                                 "|" + std::to_string(build) + "|" + sha256;
  if (!verify(config.value, signedText, sig) || !isTrayDownloadName(file))
    return Error("status icon program did not verify; refused");
  std::string server = config.value.server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (auto done = download(server + "/downloads/" + file, sha256, target); !done.ok()) return done.error();
  return build;
}

void createTrayTask(const std::string& trayPath) {
  auto file = writeDefinition("nimbrel-tray-task.xml", trayLogonTaskXml(trayPath));
  if (!file) return;
  schtasks({"/Create", "/TN", tray_names::kLogonTask, "/XML", *file, "/F"});
  platform::removeFile(*file).ignore();  // best effort: a leftover definition holds no secret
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
  // The name goes into the definition unescaped.
  if (user.empty() || user.find_first_of("<>&\"\r\n") != std::string::npos) return;
  auto file = writeDefinition("nimbrel-tray-now.xml", trayNowTaskXml(user, trayPath));
  if (!file) return;
  if (schtasks({"/Create", "/TN", tray_names::kNowTask, "/XML", *file, "/F"})) {
    schtasks({"/Run", "/TN", tray_names::kNowTask});
    platform::clock().sleepFor(5s);
    schtasks({"/Delete", "/TN", tray_names::kNowTask, "/F"});
  }
  platform::removeFile(*file).ignore();  // best effort, as in createTrayTask
}

void ensureTray(TrayDeployment& state, const std::string& trayPath) {
  if (dryRun()) return;

  const bool needed =
      !platform::fileExists(trayPath) || recordedTrayBuild() < buildNumberValue();
  bool fetched = false;
  const int64_t now = platform::clock().monotonicNanos();
  if (needed && due(state.lastFetch, kFetchInterval, now)) {
    state.lastFetch = now;
    auto build = fetchTray(trayPath);
    if (!build.ok()) {
      logLine("status icon: " + build.error().message());
    } else {
      fetched = true;
      if (auto saved = platform::replaceFileAtomically(trayBuildPath(), std::to_string(build.value), 0644, false);
          !saved.ok())
        logLine("status icon: " + saved.message());
    }
  }
  if (!platform::fileExists(trayPath)) return;
  if (!fetched && trayRunning()) return;
  if (fetched || !schtasks({"/Query", "/TN", tray_names::kLogonTask})) createTrayTask(trayPath);
  schtasks({"/Run", "/TN", tray_names::kLogonTask});
  platform::clock().sleepFor(3s);
  if (trayRunning()) return;
  const int64_t later = platform::clock().monotonicNanos();
  if (due(state.lastUserStart, kUserStartInterval, later)) {
    state.lastUserStart = later;
    startTrayForUser(trayPath);
  }
}

void ensureTray() {
  // One record per process, as the guard and the agent each keep their own: the agent's
  // deployment task and a later guard run in the same process share it.
  static std::mutex lock;
  static TrayDeployment state;
  std::lock_guard<std::mutex> held(lock);
  if (dryRun()) return;
  auto program = platform::ownProgramPath();
  if (!program.ok()) return;
  ensureTray(state, trayProgramBeside(program.value));
}

void removeTray() {
  schtasks({"/End", "/TN", tray_names::kLogonTask});
  schtasks({"/Delete", "/TN", tray_names::kLogonTask, "/F"});
  runTool(kTaskkill, {"/IM", tray_names::kProgram, "/F"}, kToolTimeLimit);
  if (auto program = platform::ownProgramPath(); program.ok())
    platform::removeFile(trayProgramBeside(program.value)).ignore();  // best effort: removal goes on
  platform::removeFile(statusPath()).ignore();                         // as above
}

}  // namespace nimbrel
