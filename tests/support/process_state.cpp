/*
 * Keeps one table of process-wide settings, each with a function that reads it as text and one
 * that puts it back. The texts read at the start are kept in the table's order, and later readings
 * are compared with them index by index, both to report changes and to decide what to restore. The
 * environment has a snapshot of its own, because its text lists only differences. Both snapshots
 * are taken once, on first use, so rememberProcessStart must run before anything is changed.
 */
#include "support/process_state.h"

#include <chrono>
#include <map>
#include <sstream>

#include "foundation/agent_events.h"
#include "foundation/api_client.h"
#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/signed_download.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/temp_name.h"
#include "platform/ui.h"
#include "protection/defender.h"
#include "protection/quarantine.h"
#include "protection/user_notice.h"
#include "support/environment_list.h"
#include "update/self_update.h"
#include "update/update_files.h"

namespace nimbrel::testing {
namespace {

using std::chrono::milliseconds;

// An installed object is told apart by its address, a hook by whether there is one.
std::string address(const void* p) {
  std::ostringstream text;
  text << p;
  return text.str();
}
std::string hook(bool set) { return set ? "set" : "none"; }
std::string ms(milliseconds limit) { return std::to_string(limit.count()) + " ms"; }

// The function-local static is filled by the first call and stays as it is; a first call after a
// change would take that change for the start.
const std::map<std::string, std::string>& environmentAtStart() {
  static const std::map<std::string, std::string> start = environmentVariables();
  return start;
}

// Only what differs, so that a failure names the variables; nothing at the start.
std::string environmentChanges() {
  // The start is fetched before the current variables, so a first call compares the environment
  // with itself and returns an empty text.
  const auto& start = environmentAtStart();
  const auto now = environmentVariables();
  std::vector<std::string> changes;
  for (const auto& [name, value] : now) {
    auto was = start.find(name);
    if (was == start.end()) {
      changes.push_back(name + "=" + value + " (unset at the start)");
    } else if (was->second != value) {
      changes.push_back(name + "=" + value + " (" + was->second + " at the start)");
    }
  }
  // The loop above sees only variables that exist now; removed ones show up only from the start's
  // side.
  for (const auto& [name, value] : start) {
    if (!now.count(name)) changes.push_back(name + " unset (" + value + " at the start)");
  }
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", ") + change;
  return text;
}

// Variables added since the start are removed first, by setting them to an empty value. Then those
// changed or removed get their old value back. Values in the snapshot are never empty, so this
// second step cannot remove one.
void restoreEnvironment() {
  const auto& start = environmentAtStart();
  for (const auto& [name, value] : environmentVariables()) {
    if (!start.count(name)) platform::setEnv(name, "");
  }
  for (const auto& [name, value] : start) {
    if (platform::getEnv(name) != value) platform::setEnv(name, value);
  }
}

// Two names alike: a test fixed the suffix.
std::string temporarySuffix() {
  const std::string first = platform::temporaryNameFor("file");
  return first == platform::temporaryNameFor("file") ? first : "random";
}

// A path that cannot be found reads as its error in brackets, so that state can be compared too.
std::string updateProgram() {
  auto path = updateProgramPath();
  return path.ok() ? path.value : "(" + path.status.message() + ")";
}

std::vector<std::string> readAll() {
  std::vector<std::string> values;
  for (const ProcessSetting& setting : processSettings()) values.push_back(setting.read());
  return values;
}

// Entry i belongs to row i of processSettings(), which holds because the table is built once and
// stays constant.
const std::vector<std::string>& settingsAtStart() {
  static const std::vector<std::string> start = readAll();
  return start;
}

}  // namespace

// An address or "set" cannot be turned back into an object, so those rows hand their setter a null
// pointer instead of using the start's text. The server call's time limit does use it: std::stoll
// reads "5000 ms" up to the blank and gives 5000.
const std::vector<ProcessSetting>& processSettings() {
  using Start = const std::string&;
  static const std::vector<ProcessSetting> table = {
      {"the environment", environmentChanges, [](Start) { restoreEnvironment(); }},
      {"the clock", [] { return address(&platform::clock()); }, [](Start) { platform::setClockForTesting(nullptr); }},
      {"the tool runner", [] { return address(&toolRunner()); }, [](Start) { setToolRunnerForTesting(nullptr); }},
      {"the server", [] { return address(&serverApi()); }, [](Start) { setServerApiForTesting(nullptr); }},
      {"the elevator", [] { return address(&platform::elevator()); },
       [](Start) { platform::setElevatorForTesting(nullptr); }},
      {"the status icon's window", [] { return address(&platform::ui()); },
       [](Start) { platform::setUiForTesting(nullptr); }},
      {"the temporary names", temporarySuffix, [](Start) { platform::setTemporarySuffixForTesting(""); }},
      {"the state file (setConfigPath)", configPath, [](Start) { setConfigPath(""); }},
      {"the server call's time limit", [] { return ms(callTimeout()); },
       [](Start start) { setCallTimeoutForTesting(milliseconds(std::stoll(start))); }},
      {"the download's time limit", [] { return ms(downloadTimeLimit()); },
       [](Start) { setDownloadTimeLimitForTesting(milliseconds(0)); }},
      {"the update's program", updateProgram, [](Start) { setProgramPathForTesting(""); }},
      {"the update's test run limit", [] { return ms(testRunLimit()); },
       [](Start) { setTestRunLimitForTesting(milliseconds(0)); }},
      {"the Defender query limit", [] { return std::to_string(defenderQueryLimit().count()) + " s"; },
       [](Start) { setDefenderQueryLimitForTesting(std::chrono::seconds(0)); }},
      {"the event log writer", [] { return hook(eventWriterSetForTesting()); },
       [](Start) { setEventWriterForTesting(nullptr); }},
      {"the hook before a quarantine move", [] { return hook(beforeQuarantineMoveSetForTesting()); },
       [](Start) { setBeforeQuarantineMoveForTesting(nullptr); }},
      {"the protection notifier", [] { return hook(protectionNotifierSet()); },
       [](Start) { setProtectionNotifier(nullptr); }},
      {"the session notifier", [] { return hook(sessionNotifierSet()); }, [](Start) { setSessionNotifier(nullptr); }},
  };
  return table;
}

void rememberProcessStart() {
  environmentAtStart();
  settingsAtStart();
}

// Reports without restoring anything. A limit that went from 5000 to 1 reads "now 1 ms, at the
// start 5000 ms", while a setting with an empty start shows its current text alone.
std::vector<std::string> processSettingsChanged() {
  const auto& start = settingsAtStart();
  const auto& settings = processSettings();
  std::vector<std::string> changed;
  for (size_t i = 0; i < settings.size(); ++i) {
    const std::string now = settings[i].read();
    if (now == start[i]) continue;
    changed.push_back(std::string(settings[i].name) + ": " +
                      (start[i].empty() ? now : "now " + now + ", at the start " + start[i]));
  }
  return changed;
}

// Settings that still read as at the start are left alone, so their setters are not called.
// Running it twice is harmless, as the second run finds nothing to put back.
void restoreProcessSettings() {
  const auto& start = settingsAtStart();
  const auto& settings = processSettings();
  for (size_t i = 0; i < settings.size(); ++i) {
    if (settings[i].read() != start[i]) settings[i].restore(start[i]);
  }
}

}  // namespace nimbrel::testing
