#include "lifecycle/guard.h"

namespace nimbrel {

// The guard task arrives with the lifecycle work.
void ensureGuard() {}

}  // namespace nimbrel
