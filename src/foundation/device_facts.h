#pragma once
// What the server wants to know about the device: its Windows version and who uses it.
#include <string>

namespace nimbrel {

/// "cmd /c ver" output, trimmed; "windows" when that fails.
std::string osVersion();
/// SUDO_USER when set, else the account of this process; empty when unknown.
std::string currentUser();
/// The person signed in at the computer (often DOMAIN\name), else currentUser().
std::string interactiveUser();

/// The user-name column of `tasklist /v /fo csv /nh` output, first person found.
std::string ownerFromTasklist(const std::string& output);
/// Runs "query user" and picks the active session's user.
std::string activeSessionUser();
/// The active session's user from "query user" output.
std::string activeSessionUserFrom(const std::string& output);
/// The user name in wmic / PowerShell output ("UserName=CONTOSO\bob" or a heading and a value).
std::string cleanUser(const std::string& output);
/// The name when it stands for a person; empty for system and computer accounts.
std::string humanUser(const std::string& name);

}  // namespace nimbrel
