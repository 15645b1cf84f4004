#include "presence/tray_deployment.h"

namespace nimbrel {

// The status icon's deployment arrives with its own work.
void ensureTray() {}
void removeTray() {}

}  // namespace nimbrel
