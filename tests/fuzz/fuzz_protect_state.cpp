// protect-state.json and the fingerprint list answer: the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "protection/fingerprint_set.h"
#include "protection/malware_hashes.h"
#include "protection/protect_state_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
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
    default:
      nimbrel::FingerprintSet::fromText(text).size();
      break;
  }
  return 0;
}
