/*
 * Fetches the block list, decodes it, checks its signature and applies it to the hosts file, in
 * that order, and stops at the first step that fails. The config supplies the device identifier
 * for the check and takes the outcome in memory.
 */
#include "protection/blocklist_sync.h"

#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "protection/hosts_file.h"

namespace nimbrel {

Result<BlocklistReply> blocklistReplyFromJson(const Json& answer) {
  BlocklistReply reply;
  JsonFields fields(answer);
  fields.integer("version", reply.version).text("sig", reply.sig);
  if (auto err = fields.error(); !err.ok()) return err.error();
  if (const Json* list = fields.member("domains")) {
    if (!list->is_array()) return Error("json: field domains is not a list");
    reply.domains.reserve(list->size());
    for (const Json& d : *list) {
      // A null keeps its place as an empty text, because the signed text depends on each entry:
      // ["a", null, "b"] is joined as "a\n\nb".
      if (d.is_null()) {
        reply.domains.emplace_back();  // as a JSON decoder fills a list of texts
      } else if (d.is_string()) {
        reply.domains.push_back(d.get<std::string>());
      } else {
        return Error("json: field domains holds an entry that is not a string");
      }
    }
  }
  return reply;
}

std::string blocklistSignedText(int64_t version, const std::string& deviceId, const std::vector<std::string>& domains) {
  // One separator between neighbours: two domains of 5 characters need 5 + 5 + 1 = 11. The empty
  // list is handled apart because size() - 1 would wrap round to a huge unsigned number.
  size_t size = domains.empty() ? 0 : domains.size() - 1;
  for (const auto& d : domains) size += d.size();
  std::string joined;
  joined.reserve(size);
  for (size_t i = 0; i < domains.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined.append(domains[i]);
  }
  return std::to_string(version) + "|" + deviceId + "|" + sha256Hex(joined);
}

Status enforceBlocklist(Config& config, const BlocklistReply& reply) {
  // The signed text is rebuilt with this device's own identifier, so a list signed for another
  // device fails here, before config is touched.
  if (!verify(config, blocklistSignedText(reply.version, config.deviceId, reply.domains), reply.sig)) {
    return Error("block list signature did not verify; ignoring it");
  }
  Status err = applyHosts(config, reply.domains);
  config.blocklistVersion = reply.version;
  config.hostsEnforced = err.ok();
  if (!err.ok()) {
    return wrap("cannot write " + hostsPath() + " (run the agent as administrator/root to enforce the block list)",
                err.error());
  }
  return ok();
}

Status syncBlocklist(Config& config) {
  Json answer;
  // The request itself goes unsigned; the signature that counts is the one in the answer, which
  // enforceBlocklist checks.
  CallResult result = call(config, "GET", "/agent/blocklist", std::nullopt, &answer, /*sign=*/false);
  if (!result.status.ok()) return result.status;
  auto reply = blocklistReplyFromJson(answer);
  if (!reply.ok()) return reply.status;
  return enforceBlocklist(config, reply.value);
}

}  // namespace nimbrel
