#pragma once
// Every environment variable the agent reads as a switch of its own. The shipped program runs
// with none of them set; tests, the lab scripts (scripts/try, scripts/wine-*) and
// administrators set them. Each is read at the moment of use, never cached, so a test may
// change one between two calls.
#include <string>

namespace nimbrel::switches {

/// Any value: the run is unattended. No elevation prompt (the process counts as elevated), no
/// "Press Enter" pause, no repair of the guard task, no Start-menu shortcut, and removal
/// deletes no folder. Set by the tests and the lab scripts, which run without a person at
/// the console and must not touch the host's tasks or folders.
inline constexpr char kSkipElevate[] = "NIMBREL_SKIP_ELEVATE";
/// The state file's path instead of %ProgramData%\Nimbrel\agent.json (defaultConfigPath).
/// Set by an administrator who keeps the state elsewhere, and by the tests and lab scripts.
inline constexpr char kConfig[] = "NIMBREL_CONFIG";
/// The hosts file's path instead of %SystemRoot%\System32\drivers\etc\hosts (hostsPath); when
/// set, the DNS cache is not flushed either, since the resolver never reads that file. Set
/// by the tests, the fuzzers and the lab scripts.
inline constexpr char kHosts[] = "NIMBREL_HOSTS";
/// Exactly "1": tools that change the system are told instead of run (dryRun). Set by the
/// tests and the lab scripts.
inline constexpr char kDryRun[] = "NIMBREL_DRYRUN";
/// Exactly "1": the heartbeat starts no update of its own when the console offers a newer
/// build; an update the console orders still runs. Set by the tests and the lab scripts.
inline constexpr char kNoAutoUpdate[] = "NIMBREL_NO_AUTOUPDATE";
/// Seconds the protection worker waits after the start (protectStartDelay); 120 when unset.
/// Set by the tests and benchmarks that need protection at once.
inline constexpr char kProtectDelay[] = "NIMBREL_PROTECT_DELAY";
/// The uninstall password for `uninstall`, `remove`, `unenroll-protected` and `unenroll`
/// when none is on the command line. Set by an administrator's removal script, and by the
/// tests.
inline constexpr char kRemoveCode[] = "NIMBREL_REMOVE_CODE";
/// Folders the new-file check watches, separated by ';', instead of every profile's
/// Downloads and Desktop (scanFolders). Set by the tests and benchmarks.
inline constexpr char kScanDirs[] = "NIMBREL_SCAN_DIRS";
/// The server address the interactive installer offers before the one in the code file
/// beside it. Set by an administrator who deploys the installer, and by the tests.
inline constexpr char kServer[] = "NIMBREL_SERVER";

/// True when NIMBREL_SKIP_ELEVATE holds a value.
bool skipElevate();
/// NIMBREL_HOSTS; empty when unset.
std::string hostsOverride();
/// NIMBREL_REMOVE_CODE; empty when unset.
std::string removeCode();

}  // namespace nimbrel::switches
