#include "protection/defender_notice.h"

#include <mutex>

#include "foundation/log.h"

namespace nimbrel {
namespace {

std::mutex notifierLock;  // a leaf: held only to copy the function, never while it runs
UserNotifier currentNotifier;

}  // namespace

void setDefenderNotifier(UserNotifier notifier) {
  std::lock_guard<std::mutex> guard(notifierLock);
  currentNotifier = std::move(notifier);
}

void tellUser(const std::string& title, const std::string& message) {
  UserNotifier n;
  {
    std::lock_guard<std::mutex> guard(notifierLock);
    n = currentNotifier;
  }
  if (n) {
    n(title, message);
  } else {
    logLine("protection: nobody to tell: " + title + ": " + message);
  }
}

}  // namespace nimbrel
