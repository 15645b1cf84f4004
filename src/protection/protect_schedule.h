#pragma once
// When the daily scheduled scan is due, and of which kind.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/civil_time.h"
#include "platform/clock.h"
#include "protection/protection_state.h"

namespace nimbrel {

/// "H:MM" or "HH:MM" (hour 0-23, minute 00-59) as minutes after midnight; nothing otherwise.
std::optional<int> parseDailyTime(const std::string& daily);
/// 0 = Sunday .. 6 = Saturday, of a calendar date.
int weekdayOf(int year, int month, int day);
/// "YYYY-MM-DD".
std::string dateText(const platform::CivilTime& t);

/// Overdue after 8 days without a full scan.
inline constexpr int64_t kFullScanOverdueSeconds = 691200;

/// Whether the scheduled scan is due at local time `now` (its weekday `weekday`).
bool dailyScanDue(const ProtectPolicy& policy, const std::string& lastDaily, const platform::CivilTime& now,
                  int weekday);
/// "full" or "quick" for a scheduled scan.
std::string scheduledScanKind(const ProtectPolicy& policy, int weekday, int64_t lastFull, int64_t nowUnix);

}  // namespace nimbrel
