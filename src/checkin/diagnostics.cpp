#include "checkin/diagnostics.h"

#include <cstdio>
#include <vector>

#include "foundation/device_facts.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/user_file.h"

namespace nimbrel {
namespace {

constexpr size_t kLogLines = 12;
// The last lines are all that is shown; the log's folder may be writable by others, so only
// its end is read, however large the file has grown.
constexpr uint64_t kLogTailBytes = 64 * 1024;

std::string memoryMebibytes() {
  uint64_t bytes = platform::processMemoryBytes();
  // A running process always holds some memory; 0 is the host's way of saying "unknown".
  if (bytes == 0) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

std::string recentLog() {
  auto folder = platform::UserFolder::open(stateDir());
  if (!folder.ok()) return {};
  auto log = folder.value.openForReading(names::kLog);
  if (!log.ok()) {
    if (!log.status.is(ErrorKind::NotFound)) logLine("diagnostics: log not read: " + log.error().message());
    return {};
  }
  auto tail = log.value.readTail(kLogTailBytes);
  if (!tail.ok()) return {};
  // A tail that starts inside a line leaves that part line out.
  if (log.value.size() > tail.value.size()) {
    const size_t cut = tail.value.find('\n');
    tail.value.erase(0, cut == std::string::npos ? tail.value.size() : cut + 1);
  }
  return recentLogFrom(tail.value);
}

}  // namespace

std::string recentLogFrom(std::string_view logText) {
  std::string text;
  text.reserve(logText.size());
  for (char c : logText) {
    if (c != '\r') text += c;
  }
  std::vector<std::string> lines = split(trimSpace(text), "\n");
  size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += " | ";
    out += lines[i];
  }
  return out;
}

std::string diagnostics(const Config& config) {
  auto program = platform::ownProgramPath();
  Json j = Json::object();
  j["agent_memory_mb"] = memoryMebibytes();
  j["agent_version"] = versionText();
  j["arch"] = platform::buildArchitecture();
  j["blocked_domains"] = config.blockedDomains;
  j["blocklist_version"] = config.blocklistVersion;
  j["company"] = config.tenant;
  j["hostname"] = platform::computerName();
  j["hosts_enforced"] = config.hostsEnforced;
  j["hosts_file"] = hostsPath();
  j["isolated"] = config.isolated;
  j["os"] = "windows";
  j["os_version"] = osVersion();
  j["program"] = program.ok() ? program.value : std::string();
  j["recent_log"] = recentLog();
  j["server"] = config.server;
  j["time"] = platform::rfc3339Utc(platform::clock().nowUnixSeconds());
  j["user"] = config.user;
  return dumpIndented(j);
}

}  // namespace nimbrel
