#pragma once
// How protection tells the person at the computer. The notifications live a floor above
// (presence); the run installs them here at start, so protection needs no include of presence.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel {

using ProtectionNotifier = std::function<void(const std::string& title, const std::string& message)>;
/// Installs the notifier (the run does, with presence's notify; tests put recorders here).
void setProtectionNotifier(ProtectionNotifier notifier);
bool protectionNotifierSet();
/// Tells the user through the installed notifier; nothing happens without one. Must not be
/// called with the protection lock held (the notifier writes files and starts msg.exe).
void tellUser(const std::string& title, const std::string& message);

/// Tells only the given logon sessions (a warning whose text a user chose, such as a file's
/// name, goes to that user alone and never opens a box in another person's session).
using SessionNotifier =
    std::function<void(const std::string& title, const std::string& message, const std::vector<uint32_t>& sessions)>;
void setSessionNotifier(SessionNotifier notifier);
bool sessionNotifierSet();
/// Tells the sessions of the file's owner, as far as the system can tell them: an owner who is
/// not signed in is not told (the finding still reaches the console). When the owner's
/// sessions cannot be told (no such notion here, or an owner that is no user account) or no
/// session notifier is installed, everyone is told through tellUser.
void tellSessions(const std::string& title, const std::string& message, const Result<std::vector<uint32_t>>& sessions);

}  // namespace nimbrel
