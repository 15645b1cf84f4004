#pragma once
// Where the agent keeps its files. Every function reads the environment anew.
#include <string>

#include "base/names.h"

namespace nimbrel {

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
