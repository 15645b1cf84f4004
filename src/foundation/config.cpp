#include "foundation/config.h"

#include "foundation/agent_folders.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/folder_rights.h"

namespace nimbrel {

Json configToJson(const Config& c) {
  Json j = Json::object();
  j["server"] = c.server;
  j["device_id"] = c.deviceId;
  j["device_token"] = c.deviceToken;
  j["tenant"] = c.tenant;
  j["server_public_key"] = c.serverPublicKey;
  j["private_key"] = c.privateKey;
  j["user"] = c.user;
  j["blocklist_version"] = c.blocklistVersion;
  j["blocked_domains"] = c.blockedDomains;
  j["hosts_enforced"] = c.hostsEnforced;
  j["isolated"] = c.isolated;
  j["removed"] = c.removed;
  return j;
}

Result<Config> configFromJson(std::string_view text) {
  Config c;
  auto parsed = parseJson(text);
  if (!parsed.ok()) return {c, parsed.status};
  JsonFields f(parsed.value);
  f.text("server", c.server)
      .text("device_id", c.deviceId)
      .text("device_token", c.deviceToken)
      .text("tenant", c.tenant)
      .text("server_public_key", c.serverPublicKey)
      .text("private_key", c.privateKey)
      .text("user", c.user)
      .integer("blocklist_version", c.blocklistVersion)
      .integer("blocked_domains", c.blockedDomains)
      .boolean("hosts_enforced", c.hostsEnforced)
      .boolean("isolated", c.isolated)
      .boolean("removed", c.removed);
  return {c, f.error()};
}

namespace {
// A record is a few kilobytes; a larger file is read only this far and then fails to decode.
constexpr uint64_t kStateFileLimit = 1024 * 1024;
}  // namespace

Result<Config> loadConfig() {
  auto text = platform::readFile(configPath(), nullptr, kStateFileLimit);
  if (!text.ok()) return text.status.error();
  return configFromJson(text.value);
}

Status saveConfig(const Config& c) {
  const std::string path = configPath();
  if (auto st = ensureStateFolder(); !st.ok()) return st;
  // Through a fresh temporary file of its own and a rename: two processes saving at once
  // (`run` and `release`) each replace the whole file, and a reader sees one of them whole.
  if (auto st = platform::replaceFileAtomically(path, dumpIndented(configToJson(c)), 0600, /*keepAttributes=*/false);
      !st.ok())
    return st;
  // The temporary file was made private (mode 0600, or the protected folder's inherited
  // SYSTEM-and-Administrators rights); this makes agent.json's own descriptor explicit and
  // protected as well. A second save may replace the file meanwhile, so a failure here
  // leaves a file that is private anyway: logged, not an error.
  if (auto st = platform::applyPrivateFileRights(path); !st.ok())
    logLine("the rights of " + path + " were not set again: " + st.message());
  return ok();
}

}  // namespace nimbrel
