#pragma once
// The names of the agent's files and folders, written nowhere else: a file's name is
// findable here, and the writer, the readers, the sweeps and removal agree on it. Paths are
// made from them elsewhere (foundation/paths.h, update/update_files.h).

namespace nimbrel::names {

inline constexpr const char* kFolder = "Nimbrel";                  ///< below ProgramData and Program Files
inline constexpr const char* kAgentProgram = "nimbrel-agent.exe";  ///< in the installed program folder
inline constexpr const char* kStateFile = "agent.json";
/// Beside the state file: removal deletes one a writer left behind.
inline constexpr const char* kStateFileTemporarySuffix = ".tmp";
inline constexpr const char* kLog = "agent.log";           ///< in the state folder
inline constexpr const char* kPidFile = "agent.pid";       ///< in the state folder (development host)
inline constexpr const char* kStatusFile = "status.json";  ///< read by the status icon
inline constexpr const char* kNotifyFile = "notify.json";  ///< read by the status icon
inline constexpr const char* kReplies = "replies";         ///< written by the status icon
inline constexpr const char* kReplyExtension = ".json";    ///< of each answer in kReplies
inline constexpr const char* kAlive = "alive";
inline constexpr const char* kTamperNotes = "tamper.txt";
inline constexpr const char* kGuardLast = "guard-last";
inline constexpr const char* kAgentTaskFile = "nimbrel-task.xml";        ///< temporary, in the state folder
inline constexpr const char* kGuardTaskFile = "nimbrel-guard-task.xml";  ///< temporary, in the state folder
inline constexpr const char* kPfIsolate = "pf-isolate.conf";             ///< in the state folder; removal deletes it
inline constexpr const char* kProtectState = "protect-state.json";
inline constexpr const char* kMalwareHashes = "malware-hashes.txt";
inline constexpr const char* kMalwareHashesRecord =
    "malware-hashes.digest";                                        ///< the list's digest, kept by the download
inline constexpr const char* kQuarantine = "quarantine";            ///< folder
inline constexpr const char* kQuarantineRecordExtension = ".json";  ///< beside each quarantined file
inline constexpr const char* kRestartPrompts = "restart-prompts.json";
inline constexpr const char* kLastBuild = "last-build";  ///< in the data folder
/// The file beside the installer that may hold the code and the server address.
inline constexpr const char* kCodeFile = "code.txt";
inline constexpr const char* kStartMenuLink = "Nimbrel status.lnk";  ///< in the common Start menu's Programs

/// Beside the program: the previous build parked by an update ("<program>.old", or
/// "<program>.old-<seconds>" while an earlier parked build is still in use), and the rotated log.
inline constexpr const char* kOldSuffix = ".old";
/// Beside the program: a downloaded build, whole and checked, before it is swapped in.
inline constexpr const char* kNewSuffix = ".new";

/// The status icon's program, beside the agent's.
inline constexpr const char* kTrayProgram = "nimbrel-tray.exe";
inline constexpr const char* kTrayBuild = "tray-build";                     ///< in the data folder
inline constexpr const char* kTrayLogonTaskFile = "nimbrel-tray-task.xml";  ///< temporary, in the state folder
inline constexpr const char* kTrayNowTaskFile = "nimbrel-tray-now.xml";     ///< temporary, in the state folder

}  // namespace nimbrel::names
