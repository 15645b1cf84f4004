#include "platform/clock.h"

#include <ctime>
#include <thread>

namespace nimbrel::platform {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t nowUnixNanos() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock systemClock;
Clock* current = &systemClock;

std::string format(const std::tm& t, const char* pattern) {
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, pattern, &t);
  return std::string(buf, n);
}

}  // namespace

Clock& clock() { return *current; }
void setClockForTesting(Clock* c) { current = c ? c : &systemClock; }

std::string rfc3339Utc(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return format(tm, "%Y-%m-%dT%H:%M:%SZ");
}

std::string localLogStamp(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return format(tm, "%Y/%m/%d %H:%M:%S");
}

}  // namespace nimbrel::platform
