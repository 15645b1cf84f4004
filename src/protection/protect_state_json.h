#pragma once
// protect-state.json and the detection records of the protection report.
#include <string_view>

#include "base/status.h"
#include "foundation/json.h"
#include "protection/protection_state.h"

namespace nimbrel {

/// Members in the order of the record; `sha256` left out when empty.
Json detectionToJson(const Detection& d);
/// The whole state, members in the order of the record, maps sorted by key.
Json protectStateToJson(const ProtectState& s);
/// Keys matched without regard to case, unknown keys ignored. A member of the wrong type is
/// skipped and reported, and everything else is still read into `out`.
Status protectStateFromJson(std::string_view text, ProtectState& out);

}  // namespace nimbrel
