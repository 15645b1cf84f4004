// The console's answer to an uninstall password: any bytes must decode or fail cleanly, and
// nothing that decodes may confirm a removal without the server's signature.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lifecycle/removal_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = nimbrel::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  auto reply = nimbrel::removeCheckReplyFromJson(parsed.value);
  // A record without a server key never confirms, whatever the answer says.
  nimbrel::Config config;
  config.deviceId = "dev-1";
  if (nimbrel::removalConfirmed(config, reply.value, reply.value.ts)) std::abort();
  return 0;
}
