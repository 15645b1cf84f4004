#include "presence/restart_prompt.h"

#include <cstdio>

#include "foundation/runner.h"
#include "platform/civil_time.h"
#include "platform/clock.h"
#include "presence/tray.h"
#include "presence/tray_files.h"

namespace nimbrel {
namespace {

constexpr int64_t kNanos = 1000000000LL;
constexpr int64_t kReminderDelay = 3600 * kNanos;
constexpr int64_t kDay = 86400;
constexpr int64_t kEarliestLead = 5 * 60;  // seconds: a restart this close gives no time to save work
constexpr int kRestartHour = 20;

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// Day of the week of a calendar date, 0 for Sunday (Sakamoto's method).
int weekday(int year, int month, int day) {
  static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + offsets[(month - 1) % 12] + day) % 7;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

std::string restartPromptText(const std::string& notes) {
  const std::string shown = blank(notes) ? std::string("Security improvements and fixes.") : notes;
  return "Nimbrel on this computer has been updated by your IT security team (Dravenor).\n\nWhat is new:\n" + shown +
         "\n\nTo finish, this computer needs to restart. Please save your work, then choose:\n\n"
         "   Yes  =  I agree, restart now (in 1 minute)\n   No  =  Remind me in 1 hour\n"
         "   Cancel  =  Restart tonight at 8 PM";
}

RestartPlan restartPlan(int answer, int64_t nowNanos) {
  RestartPlan plan;
  if (answer == platform::button::kYes) {
    plan.shutdownArgs = {"/r", "/t", "60", "/c",
                         "Nimbrel update: restarting in 1 minute, as you chose. Save your work."};
    plan.choice = "restart now";
    return plan;
  }
  if (answer == platform::button::kNo) {
    plan.choice = "remind me in 1 hour";
    plan.reminderNanos = nowNanos + kReminderDelay;
    return plan;
  }
  const int64_t nowSeconds = floorDiv(nowNanos, kNanos);
  platform::CivilTime today = platform::localTime(nowSeconds);
  today.hour = kRestartHour;
  today.minute = 0;
  today.second = 0;
  int64_t target = platform::unixFromLocal(today);
  if (target <= nowSeconds + kEarliestLead) target += kDay;
  // Whole seconds from now to the target, cut toward zero.
  const int64_t seconds = (target * kNanos - nowNanos) / kNanos;
  const platform::CivilTime at = platform::localTime(target);
  char when[32];
  std::snprintf(when, sizeof when, "%s %02d:%02d", kWeekdays[weekday(at.year, at.month, at.day)], at.hour, at.minute);
  plan.shutdownArgs = {"/r", "/t", std::to_string(seconds), "/c",
                       "Nimbrel update: this computer restarts at 8 PM, as you chose."};
  plan.choice = std::string("restart at ") + when;
  return plan;
}

void askRestart(platform::Ui& ui, const std::string& id, const std::string& notes,
                std::optional<int64_t>& reminderNanos) {
  const int answer = box(ui, platform::BoxOwner::None, restartPromptText(notes), "Nimbrel update", kRestartBoxStyle);
  // The answer may come minutes after the box opened: the plan starts from now.
  RestartPlan plan = restartPlan(answer, platform::clock().nowUnixNanos());
  if (plan.reminderNanos) reminderNanos = plan.reminderNanos;
  if (!plan.shutdownArgs.empty()) {
    // The tool's result is not looked at (the user may lack the right to shut down); the
    // reply still names the choice.
    runTool(tools::kShutdown, plan.shutdownArgs, kToolTimeLimit).ignore();
  }
  // A missing reply folder loses the answer; the restart is scheduled all the same.
  writeRestartReply(plan.choice, id).ignore();
}

}  // namespace nimbrel
