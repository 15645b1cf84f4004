#pragma once
// Fetching the console's signed block list and enforcing it in the hosts file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/json.h"

namespace nimbrel {

/// The answer of GET /agent/blocklist.
struct BlocklistReply {
  int64_t version = 0;
  std::vector<std::string> domains;
  std::string sig;
};

/// Reads the answer's fields (keys in any letter case, unknown keys ignored). A field of the
/// wrong type is an error, as is a `domains` entry that is not text.
Result<BlocklistReply> blocklistReplyFromJson(const Json& answer);

/// The text the server signs: version, "|", device identifier, "|", and the lower-case hex
/// SHA-256 of the domains exactly as received, joined with "\n" (nothing after the last one).
std::string blocklistSignedText(int64_t version, const std::string& deviceId, const std::vector<std::string>& domains);

/// Checks the reply's signature for this device and applies its domains to the hosts file.
/// A reply that does not verify changes nothing. Otherwise blocklistVersion takes the reply's
/// version, and hostsEnforced says whether the hosts file now holds the list; a failed write
/// is returned as "cannot write PATH (...): cause".
Status enforceBlocklist(Config& config, const BlocklistReply& reply);

/// Fetches the block list (bearer token only, no request signature) and enforces it. A failed
/// fetch is returned unchanged and changes nothing. Does not save the record.
Status syncBlocklist(Config& config);

}  // namespace nimbrel
