#include "protection/dns_flush.h"

#include "foundation/runner.h"
#include "foundation/switches.h"

namespace nimbrel {

void flushDNS() {
  std::vector<std::string> planned;
  flushDNS(planned);
}

void flushDNS(std::vector<std::string>& planned) {
  if (!switches::hostsOverride().empty()) return;
  sh(planned, OnFailure::Ignore, tools::kIpconfig, {"/flushdns"}, kToolTimeLimit)
      .ignore();  // the cache empties itself within a day
}

}  // namespace nimbrel
