#include "presence/waiting_prompts.h"

#include <algorithm>
#include <mutex>

#include "base/names.h"
#include "foundation/agent_folders.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/path_text.h"

namespace nimbrel {
namespace {

constexpr const char* kFileName = names::kRestartPrompts;
constexpr const char* kRemindLater = "remind me in 1 hour";

// The heartbeat records and answers prompts from its one task; the lock only keeps a load and
// a save of two callers from interleaving. Above the log lock and the config-path lock, which
// the load and the save take (lock order: base/process_wide.h).
std::mutex& storeLock() {
  static std::mutex m;
  return m;
}

bool fresh(const WaitingPrompt& p, int64_t now) { return p.askedUnix <= now && now - p.askedUnix <= kWaitingPromptAge; }

std::vector<WaitingPrompt> loadLocked() {
  bool missing = false;
  auto text = platform::readFile(waitingPromptsPath(), &missing, kWaitingPromptsFileLimit);
  if (!text.ok()) {
    if (!missing) logLine("waiting restart prompts not read: " + text.error().message());
    return {};
  }
  auto parsed = parseJson(text.value);
  if (!parsed.ok() || !parsed.value.is_object()) return {};
  const Json* list = JsonFields(parsed.value).member("prompts");
  if (!list || !list->is_array()) return {};
  const int64_t now = platform::clock().nowUnixSeconds();
  std::vector<WaitingPrompt> out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    WaitingPrompt p;
    if (!JsonFields(item).text("id", p.id).integer("asked", p.askedUnix).error().ok() || p.id.empty()) continue;
    if (fresh(p, now)) out.push_back(std::move(p));
  }
  // Only the newest count: a list that grew elsewhere is cut like one that grew here.
  if (out.size() > kWaitingPromptsLimit) out.erase(out.begin(), out.end() - kWaitingPromptsLimit);
  return out;
}

Status saveLocked(const std::vector<WaitingPrompt>& prompts) {
  Json list = Json::array();
  for (const auto& p : prompts) list.push_back(Json{{"asked", p.askedUnix}, {"id", p.id}});
  Json doc = Json::object();
  doc["prompts"] = std::move(list);
  if (auto st = ensureStateFolder(); !st.ok()) return st;
  const std::string path = waitingPromptsPath();
  if (auto st = platform::replaceFileAtomically(path, dumpCompact(doc), 0600, /*keepAttributes=*/false); !st.ok())
    return st;
  // Like agent.json: the temporary file was private already; this makes it explicit.
  if (auto st = platform::applyPrivateFileRights(path); !st.ok())
    logLine("the rights of " + path + " were not set again: " + st.message());
  return ok();
}

bool twoDigits(const std::string& s, size_t at, int most) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  return (s[at] - '0') * 10 + (s[at + 1] - '0') <= most;
}

}  // namespace

std::string waitingPromptsPath() { return platform::joinPath(dataDir(), kFileName); }

std::vector<WaitingPrompt> loadWaitingPrompts() {
  std::lock_guard<std::mutex> guard(storeLock());
  return loadLocked();
}

Status recordWaitingPrompt(const std::string& id) {
  std::lock_guard<std::mutex> guard(storeLock());
  auto prompts = loadLocked();
  prompts.erase(std::remove_if(prompts.begin(), prompts.end(), [&](const WaitingPrompt& p) { return p.id == id; }),
                prompts.end());
  prompts.push_back({id, platform::clock().nowUnixSeconds()});
  if (prompts.size() > kWaitingPromptsLimit) prompts.erase(prompts.begin(), prompts.end() - kWaitingPromptsLimit);
  return saveLocked(prompts);
}

bool isRestartChoice(const std::string& choice) {
  if (choice == "restart now" || choice == kRemindLater) return true;
  // "restart at Tue 20:00": exactly what the prompt writes, nothing around it.
  const std::string prefix = "restart at ";
  if (choice.size() != prefix.size() + 9 || choice.compare(0, prefix.size(), prefix) != 0) return false;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const std::string day = choice.substr(prefix.size(), 3);
  if (std::none_of(std::begin(kDays), std::end(kDays), [&](const char* d) { return day == d; })) return false;
  const size_t at = prefix.size() + 4;
  return choice[at - 1] == ' ' && twoDigits(choice, at, 23) && choice[at + 2] == ':' && twoDigits(choice, at + 3, 59);
}

bool answersWaitingPrompt(const std::string& id, const std::string& choice) {
  if (id.empty() || !isRestartChoice(choice)) return false;
  const auto prompts = loadWaitingPrompts();
  return std::any_of(prompts.begin(), prompts.end(), [&](const WaitingPrompt& p) { return p.id == id; });
}

void settleRestartReply(const std::string& id, const std::string& choice) {
  if (choice == kRemindLater) return;  // the icon asks again within the hour
  std::lock_guard<std::mutex> guard(storeLock());
  auto prompts = loadLocked();
  auto it = std::find_if(prompts.begin(), prompts.end(), [&](const WaitingPrompt& p) { return p.id == id; });
  if (it == prompts.end()) return;
  prompts.erase(it);
  // Unsaved, a second final answer could follow; the one reported was genuine all the same.
  if (auto st = saveLocked(prompts); !st.ok()) logLine("waiting restart prompts not saved: " + st.message());
}

}  // namespace nimbrel
