#pragma once
// The agent's folders, made or checked with their rights before anything in them is used.
// Every caller that needs one of them goes through here and never sets rights itself.
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// The folder of the state file in use: SYSTEM and administrators only. When it is also the
/// data folder or the status icon's folder, it gets the data folder's rights instead, so that
/// one folder never has two owners of its rights.
Status ensureStateFolder();
/// dataDir(): SYSTEM and administrators; users may enter it and list it, no more.
Status ensureDataFolder();
/// State folder and data folder, for a process that is about to read and write in both. What
/// was repaired is logged, or, with `findings`, collected for a log that is not open yet.
Status ensureAgentFolders(std::vector<std::string>* findings = nullptr);
/// The replies folder in dataDir() (with the data folder first): users may add files there.
Status ensureRepliesFolder();
/// The quarantine folder in dataDir() (with the data folder first): SYSTEM and administrators only.
Status ensureQuarantineFolder();

}  // namespace nimbrel
