#pragma once
// The restart prompts this agent issued and still waits for. The reply folder is open to every
// user, so a reply is believed only for a prompt the agent asked and only with one of that
// prompt's own answers; the list lives beside agent.json, private to SYSTEM and the
// Administrators, so a restart of the agent keeps it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// At most this many prompts wait at once; a new one pushes out the oldest.
inline constexpr size_t kWaitingPromptsLimit = 20;
/// A prompt unanswered for this long (seconds) is no longer waited for: a week covers the
/// reminders of a person who keeps postponing, and a stale id cannot be answered for ever.
inline constexpr int64_t kWaitingPromptAge = 7 * 86400;
/// Replies larger than this are not a list this agent wrote.
inline constexpr uint64_t kWaitingPromptsFileLimit = 64 * 1024;

struct WaitingPrompt {
  std::string id;
  int64_t askedUnix = 0;  ///< when the prompt was written, Unix seconds
};

/// restart-prompts.json in the data folder.
std::string waitingPromptsPath();
/// The prompts that still wait, oldest first, without those past the age limit. A missing or
/// unreadable file is an empty list (no reply is then believed).
std::vector<WaitingPrompt> loadWaitingPrompts();
/// Adds `id` (asked now) to the list and saves it; an id already waiting is asked anew.
Status recordWaitingPrompt(const std::string& id);

/// True for the answers the restart prompt itself writes: "restart now", "remind me in 1
/// hour", or "restart at " + a weekday ("Sun".."Sat") + " " + the time as HH:MM.
bool isRestartChoice(const std::string& choice);

/// Whether a reply may be reported as the result of `id`: the prompt waits and `choice` is
/// one of its answers.
bool answersWaitingPrompt(const std::string& id, const std::string& choice);
/// After the reply was reported: a final answer ends the wait, so a later reply for the same id
/// is refused; "remind me in 1 hour" keeps it waiting (the icon asks again).
void settleRestartReply(const std::string& id, const std::string& choice);

}  // namespace nimbrel
