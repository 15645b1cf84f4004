#include "checkin/user_files_delivery.h"

#include "base/names.h"
#include "checkin/command_result.h"
#include "foundation/api_client.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/path_text.h"
#include "platform/user_file.h"
#include "presence/waiting_prompts.h"

namespace nimbrel {
namespace {

bool isReplyName(const std::string& name) {
  const std::string extension = names::kReplyExtension;
  return name.size() >= extension.size() &&
         name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

/// Opens the data folder's subfolder or file's folder; a missing one is quietly nothing to do.
bool openFolder(const std::string& path, platform::UserFolder& out) {
  auto folder = platform::UserFolder::open(path);
  if (!folder.ok()) {
    if (!folder.status.is(ErrorKind::NotFound)) logLine("not read: " + folder.error().message());
    return false;
  }
  out = std::move(folder.value);
  return true;
}

}  // namespace

void deliverReplies(const Config& config, const platform::StopRequested& stop) {
  platform::UserFolder folder;
  if (!openFolder(platform::joinPath(dataDir(), names::kReplies), folder)) return;
  auto listing = folder.list();
  if (!listing.ok()) {
    logLine("not read: " + listing.error().message());
    return;
  }
  size_t handled = 0;
  for (const auto& entry : listing.value.entries) {
    const std::string& name = entry.name;
    if (!isReplyName(name)) continue;
    if (handled == kRepliesPerCheckin) break;
    if (stop && stop()) break;  // the rest waits for the next run, unread
    auto file = folder.openForReading(name);
    if (!file.ok()) {
      if (file.status.is(ErrorKind::NotFound)) continue;  // taken away since the listing
      // A folder cannot be removed this way and stays; it costs nothing and is not counted.
      if (!folder.removeEntry(name).ok()) continue;
      ++handled;
      logLine("reply file refused and removed: " + file.error().message());
      continue;
    }
    ++handled;
    auto text = file.value.read(kReplyFileLimit);
    if (!text.ok()) {
      logLine("reply file not read: " + text.error().message());
    } else {
      auto parsed = parseJson(text.value);
      std::string id, choice;
      if (parsed.ok() && JsonFields(parsed.value).text("id", id).text("choice", choice).error().ok() && !id.empty()) {
        if (!answersWaitingPrompt(id, choice)) {
          // Anyone can write here: an id this agent does not wait for, or an answer the prompt
          // never offers, is not the user's and never reaches the console.
          logLine("reply file dropped: it answers no waiting restart prompt");
        } else {
          // Replies answer restart prompts: that is the command they belong to.
          Status sent = reportCommandResult(config, id, "RESTART_PROMPT", true, "the user chose: " + choice, stop);
          if (sent.is(ErrorKind::Stopped)) break;  // kept for the next run, and the prompt still waits
          settleRestartReply(id, choice);
        }
      }
    }
    if (auto removed = file.value.remove(); !removed.ok()) logLine("reply file not removed: " + removed.message());
  }
}

void deliverTamperNotes(const Config& config, const platform::StopRequested& stop) {
  platform::UserFolder folder;
  if (!openFolder(dataDir(), folder)) return;
  auto file = folder.openForReading(names::kTamperNotes);
  if (!file.ok()) {
    if (file.status.is(ErrorKind::NotFound)) return;
    logLine("tamper notes not read: " + file.error().message() + "; removed");
    folder.removeEntry(names::kTamperNotes).ignore();  // best effort: a folder of that name stays
    return;
  }
  auto text = file.value.read(kTamperFileLimit);
  if (!text.ok()) {
    logLine("tamper notes not read: " + text.error().message() + "; removed");
    file.value.remove().ignore();
    return;
  }
  if (text.value.empty()) return;
  Json body = Json::object();
  body["what"] = text.value;
  if (call(config, "POST", "/agent/tamper", body, nullptr, false, stop).status.ok())
    file.value.remove().ignore();  // sent: a file left behind would only be sent twice
}

}  // namespace nimbrel
