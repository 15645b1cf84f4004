#pragma once
// The status icon's side of the files it shares with the agent: it reads notify.json (and,
// through trayText, status.json) and leaves the user's answers in "replies". It runs with the
// user's rights and trusts nothing it reads: an entry that is a link, a FIFO, a folder, too
// large or not the expected JSON is skipped like a missing one.
#include <cstdint>
#include <string>

#include "base/status.h"
#include "presence/notify.h"

namespace nimbrel {

/// The agent writes a few hundred bytes; anything far larger is not ours to parse.
inline constexpr uint64_t kSharedFileLimit = 64 * 1024;

/// notify.json in the status folder (where the icon finds the agent's files).
std::string trayNotifyPath();
/// Reads and decodes notify.json; an error for anything that is not a record to show.
Result<NotifyRecord> readNotifyForTray();

/// The folder of the reply files: "replies" in the status folder.
std::string repliesPath();
/// Writes {"choice":...,"id":...} as "<now in Unix nanoseconds>.json" into the reply folder.
/// The folder is never created here (the guard makes it with its rights); the file appears
/// under its name only when complete, so the agent never reads half an answer.
Status writeRestartReply(const std::string& choice, const std::string& id);

}  // namespace nimbrel
