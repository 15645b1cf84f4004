#pragma once
// Time as the agent's logic sees it. Logic that depends on time asks `clock()`, so tests can
// install a fake and move time forward instead of sleeping.
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/stop_token.h"

namespace nimbrel::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  /// Wall time, Unix nanoseconds.
  virtual int64_t nowUnixNanos() const = 0;
  /// Time that only moves forward, for measuring waits and ages inside one process; its
  /// origin means nothing.
  virtual int64_t monotonicNanos() const = 0;
  /// Waits; a fake clock only advances.
  virtual void sleepFor(std::chrono::nanoseconds d) = 0;
  /// Waits up to `d` or until `stop` is set, whichever comes first; true when stopped. Every
  /// pause of a background task goes through here, so a stop ends it at once.
  virtual bool waitFor(const StopToken& stop, std::chrono::nanoseconds d) = 0;
  /// The same, ending early (false) also when `bell` is rung; a fake clock then lets no time pass.
  virtual bool waitFor(const StopToken& stop, std::chrono::nanoseconds d, Doorbell& bell) = 0;

  int64_t nowUnixSeconds() const { return nowUnixNanos() / 1000000000LL; }
};

/// The process-wide clock (the system clock unless a test installed another).
Clock& clock();
/// Installs a clock for tests; nullptr restores the system clock.
void setClockForTesting(Clock* c);

/// "2026-03-01T08:15:00Z" for the given Unix seconds.
std::string rfc3339Utc(int64_t unixSeconds);
/// The local date and time as "2026/03/01 08:15:00", the log line prefix without the blank.
std::string localLogStamp(int64_t unixSeconds);

}  // namespace nimbrel::platform
