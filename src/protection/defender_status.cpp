#include "protection/defender_status.h"

#include <mutex>

#include "foundation/text.h"

namespace nimbrel {
namespace {

// Process-wide because the query is one fact about the computer; set once, read by reports.
std::mutex& queryLock() {
  static std::mutex m;  // a leaf: held only to copy the function
  return m;
}
DefenderQuery& installed() {
  static DefenderQuery q;
  return q;
}

}  // namespace

bool defenderInCharge(const DefenderStatus& s) {
  return s.amServiceEnabled && (s.amRunningMode.empty() || toLower(s.amRunningMode) == "normal");
}

void setDefenderQuery(DefenderQuery query) {
  std::lock_guard<std::mutex> guard(queryLock());
  installed() = std::move(query);
}

Result<DefenderStatus> queryDefender() {
  DefenderQuery q;
  {
    std::lock_guard<std::mutex> guard(queryLock());
    q = installed();
  }
  if (!q) return Error("the Microsoft Defender status query is not available");
  return q();
}

}  // namespace nimbrel
