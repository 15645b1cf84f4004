#include "protection/policy_delivery.h"

#include "foundation/text.h"
#include "protection/protect_files.h"
#include "protection/protection_state.h"

namespace nimbrel {

bool fingerprintsDiffer(const std::string& hashes, const std::string& digest) {
  return !hashes.empty() && !startsWith(digest, hashes);
}

bool protectWorkerNeeded() {
  return protection().read([](const ProtectShared& s) { return s.policy.on == 1 || s.state.applied; });
}

bool setProtectPolicy(const Config&, const ProtectPolicy& policy) {
  ProtectionState& p = protection();
  // Decided before a first load, so a switched-on policy that names a list always leads to
  // one download after the program starts.
  const bool fetch = p.update([&](ProtectShared& s) {
    s.policy = policy;
    return policy.on == 1 && fingerprintsDiffer(policy.hashes, s.digest);
  });
  const bool first = p.firstDelivery();
  if (first) p.update([](ProtectShared& s) { loadProtect(s); });
  if (fetch) p.askForFetch();
  return first;
}

}  // namespace nimbrel
