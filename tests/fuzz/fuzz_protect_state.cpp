// protect-state.json, the fingerprint list answer, the cached list and the record of its digest:
// the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "protection/fingerprint_list.h"
#include "protection/fingerprint_set.h"
#include "protection/malware_hashes.h"
#include "protection/protect_state_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      nimbrel::ProtectState state;
      nimbrel::protectStateFromJson(text, state).ignore();
      nimbrel::dumpCompact(nimbrel::protectStateToJson(state));  // what was read can be written again
      break;
    }
    case 1: {
      auto json = nimbrel::parseJson(text);
      if (json.ok()) nimbrel::hashesReplyFromJson(json.value).status.ignore();
      break;
    }
    case 2: nimbrel::FingerprintSet::fromText(text).size(); break;
    default: {
      // A record, a NUL, the list it is checked against.
      const size_t nul = text.find('\0');
      const std::string_view record = text.substr(0, nul);
      const std::string_view list = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
      const std::string digest = nimbrel::recordedDigest(record, list);
      if (!digest.empty() && digest != record.substr(0, 64)) __builtin_trap();  // only ever the digest it holds
      break;
    }
  }
  return 0;
}
