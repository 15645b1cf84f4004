#pragma once
// Messages for the person at the computer. The agent runs as SYSTEM in a session nobody sees,
// so it leaves the newest notification in notify.json for the status icon and, for `notify`,
// also asks msg.exe to open a window in every logon session.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "foundation/json.h"

namespace nimbrel {

/// One notification as the status icon reads it from notify.json.
struct NotifyRecord {
  int64_t ts = 0;  ///< time of writing, Unix nanoseconds; the icon shows only newer records
  std::string title;
  std::string message;  ///< line feeds separate lines
  std::string kind;     ///< "", "info" (balloon only) or "restart" (restart prompt)
  std::string id;       ///< with kind "restart": the server command that asked for the prompt
};

/// Members in byte order of their keys; empty `kind` and `id` are left out, not written empty.
Json notifyRecordToJson(const NotifyRecord& r);
/// Keys matched without regard to case; unknown keys ignored. An error for text that is not
/// a JSON object of the right member types (the reader then skips the file).
Result<NotifyRecord> notifyRecordFromJson(std::string_view text);

/// notify.json in the data directory.
std::string notifyPath();

/// Title and message without control characters (line feeds stay), cut to 80 and 400 bytes
/// without splitting a UTF-8 character.
std::string cleanNotifyTitle(std::string_view title);
std::string cleanNotifyMessage(std::string_view message);

/// Balloon and message box through the status icon, plus msg.exe. Fails only when neither
/// the file nor msg.exe could deliver; the error is then msg.exe's. Runs msg.exe in dry-run
/// mode too. Safe to call from several threads.
Status notify(const std::string& title, const std::string& message);
/// A message box in the given logon sessions only, through msg.exe with each session's number.
/// notify.json is not written: every session's status icon would show it. Fails only when
/// msg.exe reached none of them.
Status notifySessions(const std::string& title, const std::string& message, const std::vector<uint32_t>& sessions);
/// Balloon only (kind "info"); text unchanged; failures are ignored.
void notifyQuiet(const std::string& title, const std::string& message);
/// Asks the status icon to prompt for a restart (kind "restart", title "Nimbrel update") on
/// behalf of the server command `id`; the user's answer carries the id back.
Status writeRestartPrompt(const std::string& id, const std::string& notes);

}  // namespace nimbrel
