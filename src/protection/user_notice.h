#pragma once
// How protection tells the person at the computer. The notifications live a floor above
// (presence); the run installs them here at start, so protection needs no include of presence.
#include <functional>
#include <string>

namespace nimbrel {

using ProtectionNotifier = std::function<void(const std::string& title, const std::string& message)>;
/// Installs the notifier (the run does, with presence's notify; tests put recorders here).
void setProtectionNotifier(ProtectionNotifier notifier);
/// Tells the user through the installed notifier; nothing happens without one. Must not be
/// called with the protection lock held (the notifier writes files and starts msg.exe).
void tellUser(const std::string& title, const std::string& message);

}  // namespace nimbrel
