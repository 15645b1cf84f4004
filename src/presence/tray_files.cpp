#include "presence/tray_files.h"

#include "base/names.h"
#include "foundation/json.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/readonly_file.h"
#include "platform/user_file.h"

namespace nimbrel {

std::string trayNotifyPath() { return platform::joinPath(statusDir(), names::kNotifyFile); }

Result<NotifyRecord> readNotifyForTray() {
  auto text = platform::readRegularFile(trayNotifyPath(), kSharedFileLimit);
  if (!text.ok()) return text.status.error();
  return notifyRecordFromJson(text.value);
}

std::string repliesPath() { return platform::joinPath(statusDir(), names::kReplies); }

Status writeRestartReply(const std::string& choice, const std::string& id) {
  Json reply = Json::object();
  reply["choice"] = choice;
  reply["id"] = id;
  // Other users can write the folder too: it is opened without following a link, and the
  // answer goes into a new file of an unguessable name, renamed into place when complete.
  auto folder = platform::UserFolder::open(repliesPath());
  if (!folder.ok()) return folder.status.error();
  const std::string name = std::to_string(platform::clock().nowUnixNanos()) + names::kReplyExtension;
  auto file = folder.value.createTemporary(name, 0600);
  if (!file.ok()) return file.status.error();
  if (auto written = file.value.overwrite(dumpCompact(reply)); !written.ok()) {
    file.value.remove().ignore();  // best effort: the temporary name is never read as an answer
    return written;
  }
  if (auto renamed = file.value.renameTo(name); !renamed.ok()) {
    file.value.remove().ignore();  // as above
    return renamed;
  }
  return ok();
}

}  // namespace nimbrel
