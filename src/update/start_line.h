#pragma once
// Finding the agent's start lines in its log.
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// The build numbers of every non-overlapping match of the start-line pattern
/// "Nimbrel agent [^ ]+ \(build (\d+)\) started" in `text`, in order.
std::vector<std::string> startLineBuilds(std::string_view text);

}  // namespace nimbrel
