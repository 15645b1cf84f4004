#pragma once
#include <string>

namespace nimbrel {

/// The path of the Start-menu shortcut "Nimbrel status" for all users.
std::string startMenuLink();
/// Puts the Start-menu shortcut back when it is missing; quick and silent.
void ensureStartMenu();
/// The PowerShell script that makes the shortcut at `linkPath` to `programPath status-window`.
std::string shortcutScript(const std::string& linkPath, const std::string& programPath);

}  // namespace nimbrel
