#include "lifecycle/start_menu.h"

namespace nimbrel {

// The shortcut arrives with the lifecycle work.
std::string startMenuLink() { return ""; }
void ensureStartMenu() {}

}  // namespace nimbrel
