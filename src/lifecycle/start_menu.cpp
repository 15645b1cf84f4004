#include "lifecycle/start_menu.h"

namespace nimbrel {

// The shortcut arrives with the lifecycle work.
void ensureStartMenu() {}

}  // namespace nimbrel
