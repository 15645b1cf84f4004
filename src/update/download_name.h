#pragma once
// The shape of the file name the server may publish an agent build under.
#include <string_view>

namespace nimbrel {

/// True for "nimbrel-agent-" + [a-z0-9]+ + "-" + [a-z0-9]+, optionally followed by ".exe"
/// (the regular expression ^nimbrel-agent-[a-z0-9]+-[a-z0-9]+(\.exe)?$), and nothing else:
/// no folder part, no upper case, nothing after ".exe".
bool isAgentDownloadName(std::string_view name);

}  // namespace nimbrel
