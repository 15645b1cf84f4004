/*
 * Supplies the process-wide clock and turns Unix seconds into text. Callers reach the time through
 * clock(), which follows one shared pointer, so swapping that pointer redirects them all.
 */
#include "platform/clock.h"

#include <cstdio>
#include <thread>
#include "platform/civil_time.h"

namespace nimbrel::platform {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t nowUnixNanos() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  int64_t monotonicNanos() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
  // The token does the waiting, so a stop request ends the pause early.
  bool waitFor(const StopToken& stop, std::chrono::nanoseconds d) override { return stop.waitFor(d); }
  bool waitFor(const StopToken& stop, std::chrono::nanoseconds d, Doorbell& bell) override {
    return stop.waitFor(d, &bell);
  }
};

SystemClock systemClock;
Clock* current = &systemClock;

// The pattern must take exactly six ints, in the order year to second.
std::string format(const char* pattern, const CivilTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace

Clock& clock() { return *current; }
// The clock is borrowed, not owned: it must stay alive until another one, or nullptr, is
// installed.
void setClockForTesting(Clock* c) { current = c ? c : &systemClock; }

std::string rfc3339Utc(int64_t unixSeconds) { return format("%04d-%02d-%02dT%02d:%02d:%02dZ", utcTime(unixSeconds)); }

std::string localLogStamp(int64_t unixSeconds) {
  return format("%04d/%02d/%02d %02d:%02d:%02d", localTime(unixSeconds));
}

}  // namespace nimbrel::platform
