// Server answers to a check-in: any bytes must decode or fail cleanly, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "checkin/heartbeat_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = nimbrel::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  auto answer = nimbrel::heartbeatAnswerFromJson(parsed.value);
  // Whatever decoded must encode again without throwing.
  for (const auto& c : answer.value.commands) (void)nimbrel::dumpCompact(nimbrel::Json(c.payload));
  return 0;
}
