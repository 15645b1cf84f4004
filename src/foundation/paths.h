#pragma once
// Where the agent keeps its files. Every function reads the environment anew.
#include <string>

namespace nimbrel {

/// The names of the agent's files and folders, written nowhere else.
namespace names {
inline constexpr const char* kFolder = "Nimbrel";  ///< below ProgramData
inline constexpr const char* kStateFile = "agent.json";
inline constexpr const char* kLog = "agent.log";           ///< in the state folder
inline constexpr const char* kStatusFile = "status.json";  ///< read by the status icon
inline constexpr const char* kNotifyFile = "notify.json";  ///< read by the status icon
inline constexpr const char* kReplies = "replies";         ///< written by the status icon
inline constexpr const char* kAlive = "alive";
inline constexpr const char* kTamperNotes = "tamper.txt";
inline constexpr const char* kGuardLast = "guard-last";
inline constexpr const char* kAgentTaskFile = "nimbrel-task.xml";        ///< temporary, in the state folder
inline constexpr const char* kGuardTaskFile = "nimbrel-guard-task.xml";  ///< temporary, in the state folder
inline constexpr const char* kPfIsolate = "pf-isolate.conf";             ///< in the state folder; removal deletes it
inline constexpr const char* kProtectState = "protect-state.json";
inline constexpr const char* kMalwareHashes = "malware-hashes.txt";
inline constexpr const char* kMalwareHashesRecord =
    "malware-hashes.digest";                              ///< the list's digest, kept by the download
inline constexpr const char* kQuarantine = "quarantine";  ///< folder
}  // namespace names

/// NIMBREL_CONFIG when set, else %ProgramData%\Nimbrel\agent.json ("C:\ProgramData" when ProgramData is empty).
std::string defaultConfigPath();
/// The state file in use: the `config` option, else defaultConfigPath().
std::string configPath();
void setConfigPath(const std::string& path);
/// Folder of the state file in use (agent.log, status.json).
std::string stateDir();
/// Folder of defaultConfigPath(); does not follow the `config` option.
std::string dataDir();
/// %ProgramData%\Nimbrel, where the status icon looks; follows neither override.
std::string statusDir();
/// NIMBREL_HOSTS when set, else %SystemRoot%\System32\drivers\etc\hosts.
std::string hostsPath();
/// True when NIMBREL_DRYRUN is exactly "1".
bool dryRun();

}  // namespace nimbrel
