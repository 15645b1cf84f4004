#include "checkin/remote_commands.h"

#include <chrono>
#include <functional>
#include <map>

#include "build_settings.h"
#include "checkin/diagnostics.h"
#include "foundation/api_client.h"
#include "foundation/json.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "lifecycle/self_check.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "presence/notify.h"
#include "presence/waiting_prompts.h"
#include "protection/blocklist_sync.h"
#include "protection/isolation.h"
#include "protection/protection_state.h"

namespace nimbrel {
namespace {

constexpr size_t kSelfTestReportLimit = 3800;
// Every check of the self-test has its own limit (20 s per server exchange, the tools' limits),
// so a whole run takes a few minutes at worst; a child that is still busy long after that
// hangs, and the check-in must not wait on it for ever.
constexpr std::chrono::minutes kSelfTestTimeLimit{10};
const char* const kRestartWarning =
    "Your IT security team is restarting this computer in 1 minute. Save your work now.";

// Payload fields are matched without regard to case; a payload that is not JSON leaves them empty.
std::string payloadField(const std::string& payload, const char* key) {
  auto parsed = parseJson(payload);
  std::string value;
  if (parsed.ok()) JsonFields(parsed.value).text(key, value);
  return value;
}

// The last `limit` bytes, starting at a whole UTF-8 character.
std::string lastBytes(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t start = text.size() - limit;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

CommandOutcome runSelfTest(const platform::StopRequested& stopRequested) {
  auto program = platform::ownProgramPath();
  if (!program.ok()) return {false, program.error().message()};
  // A stop ends it too, so that the agent never outlives a stop request by minutes.
  auto run = runOwnProgram(program.value, {"selftest"}, platform::RunLimit::after(kSelfTestTimeLimit, stopRequested));
  std::string output = trimSpace(run.output);
  const bool finished = !run.status.is(ErrorKind::TimedOut) && !run.status.is(ErrorKind::Stopped);
  if (run.status.is(ErrorKind::TimedOut)) output += "\nself-test did not finish: " + run.status.message();
  if (run.status.is(ErrorKind::Stopped)) output += "\nself-test did not finish: the agent was stopping";
  output = lastBytes(output, kSelfTestReportLimit);
  // A run cut short never passes, whatever its output held so far.
  return {finished && selfCheckPassed(output), output};
}

CommandOutcome restartDevice() {
  if (dryRun()) return {true, "dry run: would restart this computer in 1 minute"};
  notify("Nimbrel", kRestartWarning).ignore();  // shutdown.exe shows the same warning itself
  auto run = runTool(tools::kShutdown, {"/r", "/f", "/t", "60", "/c", kRestartWarning}, kToolTimeLimit);
  if (!run.status.ok()) {
    return {false, "could not schedule the restart: " + run.status.message() + ": " + trimSpace(run.output)};
  }
  return {true, "this computer restarts in 1 minute; the user was told to save their work"};
}

CommandOutcome cancelRestart() {
  if (dryRun()) return {true, "dry run: would cancel the pending restart"};
  auto run = runTool(tools::kShutdown, {"/a"}, kToolTimeLimit);
  if (!run.status.ok()) return {false, "no restart was pending, or it could not be cancelled"};
  return {true, "the pending restart was cancelled"};
}

CommandOutcome requestScanOf(const std::string& kind) {
  if (protection().policy().on != 1)
    return {false, "Advanced Protection is not included for this device, so the agent does not scan it"};
  // A full queue drops the request: the scans already waiting cover it.
  static_cast<void>(protection().requestScan(kind));
  return {true, kind + " scan started; the result appears under Protection on this device page when it finishes"};
}

// The heartbeat acts on both once every result has been reported: first the update, then
// (when no new build took over) the restart.
CommandOutcome updateAgent() {
  CommandOutcome outcome{true, std::string("checking for a newer build now (running build ") + buildNumber() + ")"};
  outcome.requests.update = true;
  return outcome;
}

CommandOutcome restartAgent() {
  CommandOutcome outcome{true, std::string("restarting Nimbrel on this device (running build ") + buildNumber() +
                                   "); it reloads its settings and block list when it starts again"};
  outcome.requests.update = true;
  outcome.requests.restart = true;
  return outcome;
}

using Stop = platform::StopRequested;
using Action = std::function<CommandOutcome(Config&, const Command&, const Stop&)>;

const std::map<std::string, Action>& actions() {
  static const std::map<std::string, Action> table = {
      {"PING",
       [](Config&, const Command&, const Stop&) {
         return CommandOutcome{true, "pong"};
       }},
      {"RUN_SELFTEST", [](Config&, const Command&, const Stop& stop) { return runSelfTest(stop); }},
      {"UPDATE_AGENT", [](Config&, const Command&, const Stop&) { return updateAgent(); }},
      {"RESTART_AGENT", [](Config&, const Command&, const Stop&) { return restartAgent(); }},
      {"ISOLATE_DEVICE",
       [](Config& c, const Command&, const Stop&) {
         auto r = isolate(c, Isolation::On);
         return !r.status.ok() ? CommandOutcome{false, r.status.message()} : CommandOutcome{true, r.message};
       }},
      {"RELEASE_DEVICE",
       [](Config& c, const Command&, const Stop&) {
         auto r = isolate(c, Isolation::Off);
         return !r.status.ok() ? CommandOutcome{false, r.status.message()} : CommandOutcome{true, r.message};
       }},
      {"RESTART_PROMPT",
       [](Config&, const Command& cmd, const Stop&) {
         // Recorded before the prompt is shown: only a prompt on the list can be answered.
         if (auto err = recordWaitingPrompt(cmd.id); !err.ok())
           return CommandOutcome{false, "could not ask the user: " + err.message()};
         if (auto err = writeRestartPrompt(cmd.id, payloadField(cmd.payload, "Notes")); !err.ok())
           return CommandOutcome{false, "could not ask the user: " + err.message()};
         return CommandOutcome{true,
                               "the user was shown the update details and asked: restart now, in 1 hour, or tonight "
                               "at 8 PM (waiting for their choice)"};
       }},
      {"RESTART_DEVICE", [](Config&, const Command&, const Stop&) { return restartDevice(); }},
      {"CANCEL_RESTART", [](Config&, const Command&, const Stop&) { return cancelRestart(); }},
      {"UNINSTALL_AGENT",
       [](Config&, const Command&, const Stop&) {
         CommandOutcome outcome{true, "Nimbrel is removing itself from this device"};
         outcome.requests.uninstall = true;
         return outcome;
       }},
      {"UPDATE_BLOCKLIST",
       [](Config& c, const Command&, const Stop&) {
         if (auto err = syncBlocklist(c); !err.ok()) return CommandOutcome{false, err.message()};
         return CommandOutcome{true, "block list v" + std::to_string(c.blocklistVersion) + ", " +
                                         std::to_string(c.blockedDomains) + " domains"};
       }},
      {"SHOW_NOTIFICATION",
       [](Config&, const Command& cmd, const Stop&) {
         std::string title = payloadField(cmd.payload, "Title");
         if (title.empty()) title = "Nimbrel";
         if (auto err = notify(title, payloadField(cmd.payload, "Message")); !err.ok())
           return CommandOutcome{false, "could not display: " + err.message()};
         return CommandOutcome{true, "shown"};
       }},
      {"COLLECT_DIAGNOSTICS",
       [](Config& c, const Command&, const Stop&) {
         return CommandOutcome{true, diagnostics(c)};
       }},
      {"SCAN_QUICK", [](Config&, const Command&, const Stop&) { return requestScanOf("quick"); }},
      {"SCAN_FULL", [](Config&, const Command&, const Stop&) { return requestScanOf("full"); }},
  };
  return table;
}

}  // namespace

std::string commandSignedText(const Command& command, const std::string& deviceId) {
  return command.id + "|" + deviceId + "|" + command.type + "|" + command.payload + "|" + std::to_string(command.ts);
}

CommandOutcome runCommand(Config& config, const Command& command, const platform::StopRequested& stopRequested) {
  if (!verify(config, commandSignedText(command, config.deviceId), command.sig))
    return {false, "signature did not verify; command refused"};
  // Compared this way round so that no server value can overflow the subtraction.
  const int64_t now = platform::clock().nowUnixSeconds();
  if (command.ts < now - kCommandFreshnessSeconds || command.ts > now + kCommandFreshnessSeconds)
    return {false, "command is stale; refused"};
  auto it = actions().find(command.type);
  if (it == actions().end()) return {false, "unknown command type; refused"};
  return it->second(config, command, stopRequested);
}

}  // namespace nimbrel
