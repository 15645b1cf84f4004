#pragma once

namespace nimbrel {

/// Puts the Start-menu shortcut back when it is missing; quick and silent.
void ensureStartMenu();

}  // namespace nimbrel
