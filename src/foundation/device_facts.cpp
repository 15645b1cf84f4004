/*
 * Learns the Windows version and the signed-in person's name by running command-line tools and
 * reading their text output. Running and parsing are kept apart: the parsers take the output as a
 * string, and a failed run counts as no answer. Names found in tool output pass through humanUser,
 * which turns system accounts into an empty string, and an empty string is what moves
 * interactiveUser on to its next source.
 */
#include "foundation/device_facts.h"

#include <array>

#include "foundation/runner.h"
#include "foundation/text.h"
#include "platform/env.h"
#include "platform/host.h"

namespace nimbrel {
namespace {

// Entries must be upper-case, because humanUser upper-cases a name before comparing.
constexpr std::array<const char*, 7> kSystemAccounts = {
    "NA", "N/A", "SYSTEM", "LOCALSERVICE", "LOCAL SERVICE", "NETWORKSERVICE", "NETWORK SERVICE"};

std::string stripEnds(const std::string& s, const std::string& chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// Output of a successful run, or nothing. These are questions, not changes, so they are
// asked in dry-run mode too.
std::optional<std::string> ask(const Tool& tool, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit = kQueryTimeLimit) {
  auto r = runTool(tool, args, limit);
  if (!r.status.ok()) return std::nullopt;
  return r.output;
}

}  // namespace

std::string osVersion() {
  auto out = ask(tools::kCmd, {"/c", "ver"});
  return out ? trimSpace(*out) : "windows";
}

std::string currentUser() {
  std::string sudo = platform::getEnv("SUDO_USER");
  if (!sudo.empty()) return sudo;
  return platform::processAccountName();
}

// The part after the last slash decides, but the name comes back with its domain and case: "NT
// AUTHORITY\SYSTEM" gives an empty string, "CONTOSO\bob" comes back whole.
std::string humanUser(const std::string& name) {
  std::string trimmed = trimSpace(name);
  if (trimmed.empty() || trimmed.back() == '$') return {};
  auto slash = trimmed.find_last_of("\\/");
  std::string last = toUpper(trimSpace(slash == std::string::npos ? trimmed : trimmed.substr(slash + 1)));
  // "N/A" contains the slash itself, so the whole name is compared too.
  const std::string whole = toUpper(trimmed);
  for (const char* account : kSystemAccounts) {
    if (last == account || whole == account) return {};
  }
  return trimmed;
}

std::string ownerFromTasklist(const std::string& output) {
  for (const auto& rawLine : split(output, "\n")) {
    std::string line = trimSpace(rawLine);
    if (line.empty()) continue;
    // Splitting at quote-comma-quote keeps a comma inside a column, as in a memory figure of
    // "12,345 K", from shifting the user name away from index 6.
    auto parts = split(line, "\",\"");
    if (parts.size() > 6) {
      std::string user = humanUser(stripEnds(parts[6], "\" \r"));
      if (!user.empty()) return user;
    }
  }
  return {};
}

std::string activeSessionUserFrom(const std::string& output) {
  for (const auto& rawLine : split(output, "\n")) {
    if (!containsFold(rawLine, "active")) continue;
    std::string line = trimSpace(rawLine);
    // "query user" marks the caller's own session with ">", which would otherwise stick to the
    // name: ">bob console 1 Active" must give "bob".
    if (startsWith(line, ">")) line = line.substr(1);
    auto cols = fields(line);
    if (cols.empty()) continue;
    std::string user = humanUser(cols[0]);
    if (!user.empty()) return user;
  }
  return {};
}

std::string activeSessionUser() {
  auto out = ask(tools::kCmd, {"/c", "query user"});
  return out ? activeSessionUserFrom(*out) : std::string();
}

std::string cleanUser(const std::string& output) {
  for (const auto& rawLine : split(output, "\n")) {
    std::string line = trimSpace(rawLine);
    // The prefix is matched on a lower-case copy so the name keeps its case; 9 is the length of
    // "username=". An empty value leaves an empty line, which is skipped like a bare heading.
    if (startsWith(toLower(line), "username=")) line = line.substr(9);
    if (!line.empty() && toLower(line) != "username") return trimSpace(line);
  }
  return {};
}

std::string interactiveUser() {
  if (auto out = ask(tools::kTasklist, {"/v", "/fi", "imagename eq explorer.exe", "/fo", "csv", "/nh"})) {
    std::string user = ownerFromTasklist(*out);
    if (!user.empty()) return user;
  }
  std::string session = activeSessionUser();
  if (!session.empty()) return session;
  if (auto out = ask(tools::kCmd, {"/c", "wmic computersystem get username /value"})) {
    std::string user = humanUser(cleanUser(*out));
    if (!user.empty()) return user;
  }
  if (auto out = ask(tools::kPowerShell,
                     {"-NoProfile", "-NonInteractive", "-Command", "(Get-CimInstance Win32_ComputerSystem).UserName"},
                     kPowerShellTimeLimit)) {
    std::string user = humanUser(cleanUser(*out));
    if (!user.empty()) return user;
  }
  // This last answer does not go through humanUser, so a system account can be returned here.
  return currentUser();
}

}  // namespace nimbrel
