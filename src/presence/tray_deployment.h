#pragma once
// Brings the status icon into the signed-in user's session: the agent (SYSTEM) fetches the
// icon program as a signed download, keeps it beside its own program as "nimbrel-tray.exe",
// registers a logon task for the INTERACTIVE group and starts the icon when none runs.
#include <cstdint>
#include <optional>
#include <string>

#include "base/names.h"
#include "base/status.h"
#include "foundation/config.h"
#include "foundation/task_definition.h"
#include "platform/stop_token.h"

namespace nimbrel {

namespace tray_names {
inline constexpr const char* kProgram = names::kTrayProgram;
inline constexpr const char* kLogonTask = "Nimbrel Status Icon";
inline constexpr const char* kNowTask = "Nimbrel Status Icon Now";
inline constexpr const char* kBuildFile = names::kTrayBuild;
inline constexpr const char* kLogonTaskFile = names::kTrayLogonTaskFile;
inline constexpr const char* kNowTaskFile = names::kTrayNowTaskFile;
}  // namespace tray_names

/// When ensureTray last fetched and last started the icon for the console user, in this
/// process (monotonic nanoseconds); nothing at start, so the first call is never held back.
struct TrayDeployment {
  std::optional<int64_t> lastFetch;
  std::optional<int64_t> lastUserStart;
};

/// Deploys or starts the status icon for the signed-in user; reports only to the log. A stop
/// ends the download and every pause at once and leaves the rest for the next turn.
void ensureTray(const platform::StopToken& stop);
/// The same with the caller's record of earlier attempts (ensureTray() keeps one per process)
/// for the icon program at `trayPath` (ensureTray(): beside the running program).
void ensureTray(TrayDeployment& state, const std::string& trayPath, const platform::StopToken& stop);
/// Ends and deletes the status icon's tasks and program and deletes the status file; best effort.
void removeTray();

/// The signed download of the icon program to `target`; returns the offered build.
Result<int64_t> fetchTray(const std::string& target, const platform::StopRequested& stop = {});
/// (Re)creates the logon task for the icon program at `trayPath`.
void createTrayTask(const std::string& trayPath);
/// True when a process named nimbrel-tray.exe runs in any session.
bool trayRunning();
/// Starts the icon once for the user signed in at the console, through a one-off task.
void startTrayForUser(const std::string& trayPath);

/// The two tasks that start `trayPath tray`: at every logon of an interactive user, and once
/// for `user` (which must hold none of < > & " CR LF). Written as UTF-16 by taskDocument.
TaskDefinition trayLogonTaskDefinition(const std::string& trayPath);
TaskDefinition trayNowTaskDefinition(const std::string& user, const std::string& trayPath);
/// True for "^nimbrel-tray-windows-[a-z0-9]+\.exe$".
bool isTrayDownloadName(const std::string& file);

}  // namespace nimbrel
