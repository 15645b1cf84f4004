#pragma once
// The agent's own folders and its private file, with rights that are set by the agent, not
// inherited from wherever the folder happens to sit. A user of the computer may have made the
// folder before the agent was installed, or put a link where it belongs; neither is trusted.
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

/// Who may do what in an agent folder, besides the administrators and SYSTEM (or root),
/// who always have full control and are its only possible owners.
enum class FolderAccess {
  Private,     ///< nobody else (state folder). POSIX 0700.
  UsersRead,   ///< users may list and enter the folder, no more (data folder). POSIX 0755.
  UsersWrite,  ///< users may add files (replies). POSIX 01733: sticky, not listable by users.
};

/// What ensureAgentFolder found.
enum class FolderFinding {
  Created,        ///< there was nothing; the folder was made with its rights from the start
  Kept,           ///< owner and rights were already as they must be
  Repaired,       ///< rights were wrong, the owner was right; the rights were reset
  OwnerReplaced,  ///< another account owned it. Windows: it was moved aside (name + ".untrusted-N")
                  ///< and a new folder made in its place, so that nothing it held and no handle
                  ///< open on it carries over. POSIX: owner and mode were reset in place (an open
                  ///< descriptor gives no rights once the mode changes); what it holds deserves
                  ///< no trust.
  Replaced,       ///< a link, junction or file stood where the folder belongs. That entry itself
                  ///< (never what it points to) was moved aside (name + ".untrusted-N") and the
                  ///< folder made in its place.
  RightsNotKept,  ///< the file system took the rights without error but reads back others
                  ///< (Wine keeps no descriptors on its Unix folders): nothing is protected there.
};

/// What to do with a link, junction or file that stands where the folder belongs.
enum class InPlaceOfFolder {
  Refuse,     ///< an error: the place was chosen by an administrator and what is there is theirs
  MoveAside,  ///< a place of the agent's own name, where anyone may have put it before the
              ///< agent came: moved aside (FolderFinding::Replaced) and the folder made
};

/// Makes `path` an agent folder with exactly the rights of `access`, creating missing parents
/// (with their ordinary inherited rights). An existing folder is opened without following a
/// link, junction or other reparse point; such a thing there, or a file, is refused or moved
/// aside as `inPlace` says (the entry itself, never what it points to). Its owner
/// (administrators, SYSTEM or the account of this process; root or the effective user) and
/// rights are read through that handle; other rights are set through it, with privileges
/// enabled for the moment this needs them. The change is made on the folder alone: nothing
/// below it is visited. Needs administrator or SYSTEM rights (root) for a folder of another
/// owner; without them that is an error.
Result<FolderFinding> ensureAgentFolder(const std::string& path, FolderAccess access,
                                        InPlaceOfFolder inPlace = InPlaceOfFolder::Refuse);

/// Gives an existing file the private rights of the state file: owner administrators (root),
/// full control for SYSTEM and administrators only, nothing inherited. The file is opened
/// without following links and must be a regular file with one link. For a temporary file
/// just created in an agent folder, before it is renamed into place.
Status applyPrivateFileRights(const std::string& path);

}  // namespace nimbrel::platform
