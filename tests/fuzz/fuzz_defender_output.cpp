// What the Defender queries print: any bytes must read or fail cleanly, never crash. Detections
// that read must be taken over consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protection/defender_detections.h"
#include "protection/defender_state.h"
#include "protection/defender_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto status = nimbrel::parseDefenderStatus(text);
  if (!status.ok() && status.status.message().empty()) std::abort();
  (void)nimbrel::defenderInCharge(status);

  auto history = nimbrel::parseDefenderDetections(text);
  if (!history.ok()) {
    if (history.status.message().empty()) std::abort();
    return 0;
  }
  nimbrel::DefenderState state;
  state.defenderSeen = 0;
  auto taken = nimbrel::takeOverDetections(state, history.value);
  int64_t newest = 0;
  size_t newer = 0;
  for (const auto& d : history.value) {
    if (d.when > 0) ++newer;
    if (d.when > newest) newest = d.when;
    // A path is the resource or a tail of it.
    auto path = nimbrel::detectionPath(d.res);
    if (d.res.size() < path.size() || d.res.compare(d.res.size() - path.size(), path.size(), path) != 0) std::abort();
  }
  if (taken.size() != newer || state.added.size() != newer || state.threats != static_cast<int64_t>(newer))
    std::abort();
  if (state.defenderSeen != newest) std::abort();
  // Taking the same history again adds nothing.
  state.added.clear();
  if (!nimbrel::takeOverDetections(state, history.value).empty()) std::abort();
  return 0;
}
