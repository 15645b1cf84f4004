// The agent's JSON reader against nlohmann's own: every document one accepts the other
// accepts, member for member and in the same order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = nimbrel::parseJson(text);
  const nimbrel::Json theirs = nimbrel::Json::parse(text.begin(), text.end(), nullptr, false);
  if (ours.ok() == theirs.is_discarded()) __builtin_trap();
  if (ours.ok() && nimbrel::dumpCompact(ours.value) != nimbrel::dumpCompact(theirs)) __builtin_trap();
  return 0;
}
