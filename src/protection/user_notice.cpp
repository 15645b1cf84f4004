/*
 * Keeps two process-wide notifier functions behind one lock and sends messages through them.
 * Installing replaces the earlier function. Telling copies the function under the lock and calls
 * the copy after letting go, so a slow notifier blocks no one else and may itself install another.
 */
#include "protection/user_notice.h"

#include <mutex>

namespace nimbrel {
namespace {

// Process-wide like the notifications themselves; set by the run before any protection task.
std::mutex& noticeLock() {
  static std::mutex m;  // a leaf: held only to copy the function
  return m;
}
ProtectionNotifier& installed() {
  static ProtectionNotifier n;
  return n;
}

SessionNotifier& installedForSessions() {
  static SessionNotifier n;
  return n;
}

}  // namespace

void setSessionNotifier(SessionNotifier notifier) {
  std::lock_guard<std::mutex> guard(noticeLock());
  installedForSessions() = std::move(notifier);
}

bool sessionNotifierSet() {
  std::lock_guard<std::mutex> guard(noticeLock());
  return static_cast<bool>(installedForSessions());
}

void tellSessions(const std::string& title, const std::string& message, const Result<std::vector<uint32_t>>& sessions) {
  SessionNotifier n;
  {
    std::lock_guard<std::mutex> guard(noticeLock());
    n = installedForSessions();
  }
  // A failed lookup and an empty list differ: the first falls back to everyone, the second tells
  // nobody.
  if (!sessions.ok() || !n) return tellUser(title, message);
  if (!sessions.value.empty()) n(title, message, sessions.value);
}

void setProtectionNotifier(ProtectionNotifier notifier) {
  std::lock_guard<std::mutex> guard(noticeLock());
  installed() = std::move(notifier);
}

bool protectionNotifierSet() {
  std::lock_guard<std::mutex> guard(noticeLock());
  return static_cast<bool>(installed());
}

void tellUser(const std::string& title, const std::string& message) {
  ProtectionNotifier n;
  {
    std::lock_guard<std::mutex> guard(noticeLock());
    n = installed();
  }
  // An empty std::function would throw when called, hence the test.
  if (n) n(title, message);
}

}  // namespace nimbrel
