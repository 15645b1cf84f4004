#pragma once
// The restart prompt that the console's RESTART_PROMPT command leaves for the status icon:
// the user chooses when the computer restarts, the Windows shutdown tool schedules it, and a
// reply file carries the choice back to the console.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace nimbrel {

/// Yes/No/Cancel, icon information, system-modal, to the foreground (0x11043).
inline constexpr unsigned kRestartBoxStyle = 0x11043;

/// What one answer asks for.
struct RestartPlan {
  std::vector<std::string> shutdownArgs;  ///< empty: nothing runs
  std::string choice;                     ///< the reply's text
  std::optional<int64_t> reminderNanos;   ///< when to ask again (only after "No")
};

/// The prompt's text for the release notes (blank notes: "Security improvements and fixes.").
std::string restartPromptText(const std::string& notes);

/// The plan for a box's answer at `nowNanos` (Unix nanoseconds): Yes restarts in a minute,
/// No asks again in an hour, anything else (Cancel, a closed box, no box) restarts at the
/// next 8 PM local time that is more than five minutes away.
RestartPlan restartPlan(int answer, int64_t nowNanos);

/// Shows the prompt, runs the shutdown tool for the answer and waits for it, and writes the
/// reply for `id`. After "No" sets `reminderNanos`; nothing is reported.
void askRestart(platform::Ui& ui, const std::string& id, const std::string& notes,
                std::optional<int64_t>& reminderNanos);

}  // namespace nimbrel
