#pragma once
// The heartbeat hands the console's protection policy over here.
#include <string>

#include "foundation/config.h"
#include "protection/protect_policy.h"

namespace nimbrel {

/// Stores the policy of a successful heartbeat and asks for a fingerprint download when the
/// policy names a list other than the one loaded. The first call of the process also loads the
/// protection files and returns true: the caller then starts protectWorker, which also carries
/// out the downloads asked for here.
[[nodiscard]] bool setProtectPolicy(const Config& config, const ProtectPolicy& policy);

/// Whether the protection worker has anything to do: protection is on, or it was applied (so
/// the console must hear that it is off). While neither, the run keeps no thread for it.
bool protectWorkerNeeded();

/// Whether `hashes` (a digest or a leading part of it) names a list other than `digest`.
bool fingerprintsDiffer(const std::string& hashes, const std::string& digest);

}  // namespace nimbrel
