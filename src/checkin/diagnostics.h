#pragma once
// The report the console asks for with COLLECT_DIAGNOSTICS.
#include <string>
#include <string_view>

#include "foundation/config.h"

namespace nimbrel {

/// The end of the agent's log as one line: carriage returns removed, the whole text trimmed,
/// the last 12 lines joined with " | ".
std::string recentLogFrom(std::string_view logText);

/// A JSON object (two-space indentation, members in byte order) about the agent and this
/// computer. Never fails: a source that cannot be read gives an empty value.
std::string diagnostics(const Config& config);

}  // namespace nimbrel
