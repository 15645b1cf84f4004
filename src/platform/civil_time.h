#pragma once
// Moments as calendar fields, in UTC and in the computer's local time zone.
#include <cstdint>

namespace nimbrel::platform {

/// A moment broken into calendar fields.
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  ///< month 1-12, day 1-31
};
/// The moment in UTC, and in the computer's local time zone.
CivilTime utcTime(int64_t unixSeconds);
CivilTime localTime(int64_t unixSeconds);
/// The Unix seconds of a local date and time (the zone's daylight-saving rule decides an
/// ambiguous or skipped hour).
int64_t unixFromLocal(const CivilTime& local);

}  // namespace nimbrel::platform
