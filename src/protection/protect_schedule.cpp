/*
 * Decides from the policy, the local time and the stored dates whether a scheduled scan is due and
 * of which kind. The worker gets the weekday from weekdayOf, asks dailyScanDue, then stores
 * dateText as the last day, which keeps a second scan from starting that day.
 */
#include "protection/protect_schedule.h"

#include <algorithm>
#include <cstdio>
#include "platform/civil_time.h"

namespace nimbrel {

std::optional<int> parseDailyTime(const std::string& d) {
  const size_t colon = d.find(':');
  if (colon != 1 && colon != 2) return std::nullopt;
  // Exactly two minute digits: "7:30" gives 450, "7:5" nothing.
  if (d.size() != colon + 3) return std::nullopt;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i != colon && (d[i] < '0' || d[i] > '9')) return std::nullopt;
  }
  const int hour = std::stoi(d.substr(0, colon));
  const int minute = std::stoi(d.substr(colon + 1));
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

int weekdayOf(int year, int month, int day) {
  // Days since 1970-01-01 (a Thursday), by Howard Hinnant's days_from_civil.
  year -= month <= 2;
  // Years run from March here, so a leap day comes last: 1970-01-01 has year 1969, era 4, yoe 369,
  // doy 306, hence days 0 and weekday 4.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = era * 146097L + static_cast<long>(doe) - 719468;
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

std::string dateText(const platform::CivilTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

bool dailyScanDue(const ProtectPolicy& policy, const std::string& lastDaily, const platform::CivilTime& now,
                  int weekday) {
  const auto at = parseDailyTime(policy.daily);
  if (!at) return false;
  const int secondsNow = now.hour * 3600 + now.minute * 60 + now.second;
  if (secondsNow <= *at * 60) return false;  // strictly after the time, seconds zero
  if (lastDaily == dateText(now)) return false;
  return policy.days.empty() || std::find(policy.days.begin(), policy.days.end(), weekday) != policy.days.end();
}

std::string scheduledScanKind(const ProtectPolicy& policy, int weekday, int64_t lastFull, int64_t nowUnix) {
  if (policy.fullDay < 0) return "quick";
  // A lastFull of 0 means no full scan is recorded and does not count as overdue.
  const bool overdue = lastFull > 0 && nowUnix - lastFull > kFullScanOverdueSeconds;
  return policy.fullDay == weekday || overdue ? "full" : "quick";
}

}  // namespace nimbrel
