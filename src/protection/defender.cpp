#include "protection/defender.h"

namespace nimbrel {

// Defender scans arrive with the Advanced Protection work.
void collectDefender(const platform::StopToken&) {}
void runScan(const Config&, const std::string&, const std::string&, const platform::StopToken&) {}

}  // namespace nimbrel
