#include "foundation/agent_folders.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/path_text.h"

namespace nimbrel {
namespace {

std::atomic<bool> notKeptTold{false};

// Enough to see that two of our path functions name one folder; they are built the same way.
std::string comparable(std::string path) {
  if (platform::pathSeparator() != '\\') return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  return path;
}

bool agentsOwnName(const std::string& path) {
  std::string name = platform::baseName(path);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "nimbrel" || name == "replies";
}

// A folder of the agent's own name is taken over whoever made it. Any other folder that
// already exists was chosen by an administrator (--config, NIMBREL_CONFIG) and may be shared,
// such as /tmp or C:\: its rights are not ours to change.
bool foreignExistingFolder(const std::string& path) {
  if (agentsOwnName(path)) return false;
  auto info = platform::fileInfo(path);
  return info && info->isDirectory;
}

Status ensure(const std::string& path, platform::FolderAccess access, std::vector<std::string>* findings = nullptr) {
  if (foreignExistingFolder(path)) return ok();
  auto logLine = [findings](const std::string& line) {
    if (findings) {
      findings->push_back(line);
    } else {
      ::nimbrel::logLine(line);
    }
  };
  // A link or file in a place of the agent's own name may be anyone's doing (users may create
  // names in %ProgramData%); elsewhere it is what an administrator chose, and an error.
  auto found = platform::ensureAgentFolder(path, access,
                                           agentsOwnName(path) ? platform::InPlaceOfFolder::MoveAside
                                                               : platform::InPlaceOfFolder::Refuse);
  if (!found.ok()) return found.status;
  if (found.value == platform::FolderFinding::Repaired)
    logLine("the rights of " + path + " had been changed; they were set again");
  if (found.value == platform::FolderFinding::OwnerReplaced)
    logLine("the folder " + path + " belonged to another account; it now belongs to the administrators");
  if (found.value == platform::FolderFinding::Replaced)
    logLine("a link or file stood where the folder " + path + " belongs; it was moved aside and the folder made");
  if (found.value == platform::FolderFinding::RightsNotKept && !notKeptTold.exchange(true))
    logLine("the file system of " + path + " keeps no access rights; the agent's files are not protected there");
  return ok();
}

Status ensureStateFolder(std::vector<std::string>* findings) {
  const std::string state = stateDir();
  const bool shared = comparable(state) == comparable(dataDir()) || comparable(state) == comparable(statusDir());
  return ensure(state, shared ? platform::FolderAccess::UsersRead : platform::FolderAccess::Private, findings);
}

Status ensureDataFolder(std::vector<std::string>* findings) {
  return ensure(dataDir(), platform::FolderAccess::UsersRead, findings);
}

}  // namespace

Status ensureStateFolder() { return ensureStateFolder(nullptr); }

Status ensureDataFolder() { return ensureDataFolder(nullptr); }

Status ensureAgentFolders(std::vector<std::string>* findings) {
  if (auto st = ensureStateFolder(findings); !st.ok()) return st;
  return ensureDataFolder(findings);
}

Status ensureRepliesFolder() {
  if (auto st = ensureDataFolder(); !st.ok()) return st;
  return ensure(platform::joinPath(dataDir(), names::kReplies), platform::FolderAccess::UsersWrite);
}

Status ensureQuarantineFolder() {
  if (auto st = ensureDataFolder(); !st.ok()) return st;
  return ensure(platform::joinPath(dataDir(), names::kQuarantine), platform::FolderAccess::Private);
}

}  // namespace nimbrel
