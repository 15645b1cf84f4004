#pragma once
#include <string>

namespace nimbrel {

/// The path of the Start-menu shortcut "Nimbrel status".
std::string startMenuLink();
/// Puts the Start-menu shortcut back when it is missing; quick and silent.
void ensureStartMenu();

}  // namespace nimbrel
