#pragma once
// How Defender work tells the person at the computer. Notifications live in presence, a
// subsystem on the same floor, so the run loop hands presence's notify in at its start.
#include <functional>
#include <string>

namespace nimbrel {

using UserNotifier = std::function<void(const std::string& title, const std::string& message)>;

/// Replaces the notifier (nullptr: none). Thread-safe.
void setDefenderNotifier(UserNotifier notifier);
/// Hands a message to the notifier; without one it only goes to the log.
void tellUser(const std::string& title, const std::string& message);

}  // namespace nimbrel
