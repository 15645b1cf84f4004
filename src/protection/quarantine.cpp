#include "protection/quarantine.h"

namespace nimbrel {

// Quarantine and the protection report arrive with the Advanced Protection work.
void quarantine(const std::string&, const std::string&, const std::string&, const std::string&) {}
void reportProtection(const Config&) {}

}  // namespace nimbrel
