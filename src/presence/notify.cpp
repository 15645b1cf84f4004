/*
 * Turns notices into records in a shared JSON file and, for two of its entry points, into msg.exe
 * windows. Functions that leave a record fill a NotifyRecord and hand it to writeRecord, which
 * stamps the time and stores the compact JSON. Text for msg.exe is first stripped of control
 * characters and cut to a byte limit, while quiet notices and restart prompts keep their text as
 * given.
 */
#include "presence/notify.h"

#include "foundation/paths.h"
#include "foundation/runner.h"
#include "foundation/shared_file.h"
#include "foundation/text.h"
#include "platform/clock.h"
#include "platform/path_text.h"

namespace nimbrel {
namespace {

constexpr size_t kTitleBytes = 80;
constexpr size_t kMessageBytes = 400;

// Drops tabs and carriage returns too, so "a\r\n\tb" becomes "a\nb". Without the cast, a signed
// char would make UTF-8 bytes above 127 negative and they would be lost.
std::string withoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 32 || c == '\n') out += c;
  }
  return out;
}

// Works on its own copy and overwrites any ts the caller set, so the stamp is always the time of
// writing.
Status writeRecord(NotifyRecord r) {
  r.ts = platform::clock().nowUnixNanos();
  return writeShared(notifyPath(), dumpCompact(notifyRecordToJson(r)));
}

}  // namespace

Json notifyRecordToJson(const NotifyRecord& r) {
  Json j = Json::object();
  if (!r.id.empty()) j["id"] = r.id;
  if (!r.kind.empty()) j["kind"] = r.kind;
  j["message"] = r.message;
  j["title"] = r.title;
  j["ts"] = r.ts;
  return j;
}

Result<NotifyRecord> notifyRecordFromJson(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return parsed.status.error();
  if (!parsed.value.is_object())
    return Error("json: cannot decode " + std::string(parsed.value.type_name()) + " into a record");
  NotifyRecord r;
  JsonFields f(parsed.value);
  f.integer("ts", r.ts).text("title", r.title).text("message", r.message).text("kind", r.kind).text("id", r.id);
  if (auto err = f.error(); !err.ok()) return err.error();
  return r;
}

std::string notifyPath() { return platform::joinPath(dataDir(), names::kNotifyFile); }

// Controls go first, so the 80 bytes are spent only on characters that stay.
std::string cleanNotifyTitle(std::string_view title) { return cutUtf8(withoutControls(title), kTitleBytes); }

std::string cleanNotifyMessage(std::string_view message) { return cutUtf8(withoutControls(message), kMessageBytes); }

Status notify(const std::string& title, const std::string& message) {
  NotifyRecord r;
  r.title = cleanNotifyTitle(title);
  r.message = cleanNotifyMessage(message);
  Status fileError = writeRecord(r);
  // msg.exe reaches every session even when no status icon runs, so it is tried whatever
  // became of the file; either one delivering is enough.
  auto msg = runTool(tools::kMsg, {"*", "/TIME:120", r.title + "\r\n\r\n" + r.message}, kToolTimeLimit);
  if (!fileError.ok() && !msg.status.ok()) return msg.status;
  return ok();
}

Status notifySessions(const std::string& title, const std::string& message, const std::vector<uint32_t>& sessions) {
  // The separator is added after cleaning, which would strip its carriage returns.
  const std::string text = cleanNotifyTitle(title) + "\r\n\r\n" + cleanNotifyMessage(message);
  Status last = ok();
  bool delivered = false;
  for (uint32_t session : sessions) {
    auto msg = runTool(tools::kMsg, {std::to_string(session), "/TIME:120", text}, kToolTimeLimit);
    if (msg.status.ok()) delivered = true;
    else last = msg.status;
  }
  // One success outweighs the failures: if session 2 of {1, 2, 3} fails, the result is still ok.
  return delivered || sessions.empty() ? ok() : last;
}

void notifyQuiet(const std::string& title, const std::string& message) {
  NotifyRecord r;
  r.title = title;
  r.message = message;
  r.kind = "info";
  writeRecord(r).ignore();  // quiet notices are a courtesy; nothing depends on them
}

Status writeRestartPrompt(const std::string& id, const std::string& notes) {
  NotifyRecord r;
  r.id = id;
  r.kind = "restart";
  r.title = "Nimbrel update";
  r.message = notes;
  return writeRecord(r);
}

}  // namespace nimbrel
