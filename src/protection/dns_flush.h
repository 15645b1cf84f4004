#pragma once
// Emptying the resolver cache so that a new block list takes effect at once.
#include <string>
#include <vector>

namespace nimbrel {

/// Runs "ipconfig /flushdns" through the command runner, ignoring any failure. Does nothing
/// when NIMBREL_HOSTS is set: a test hosts file is not the one the resolver reads.
void flushDNS();
/// The same, collecting the command line in `planned` in dry-run mode.
void flushDNS(std::vector<std::string>& planned);

}  // namespace nimbrel
