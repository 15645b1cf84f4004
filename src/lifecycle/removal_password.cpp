// The uninstall password: found on the command line, in the environment or typed, and
// confirmed by the console.
#include <iostream>
#include <optional>
#include <vector>

#include "build_settings.h"
#include "foundation/api_client.h"
#include "foundation/command_line.h"
#include "foundation/device_facts.h"
#include "foundation/paths.h"
#include "foundation/switches.h"
#include "foundation/text.h"
#include "lifecycle/removal.h"
#include "lifecycle/removal_check.h"
#include "lifecycle/removal_password.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/path_text.h"
#include "platform/program_data.h"

namespace nimbrel {
namespace {

std::string passwordNeeded() {
  return std::string(
             "Nimbrel protects this computer and cannot be removed or switched off from here.\n"
             "An IT support person signs in to the Nimbrel console, opens this device, and clicks \"Uninstall "
             "password\"\n"
             "to get a one-time password for it. Then run the uninstaller again and type that password when asked,\n"
             "or run:\n"
             "  nimbrel-agent uninstall --code PASSWORD\n"
             "Need help? ") +
         build::kSupportEmail;
}

const char kNotVerified[] = "the server's answer could not be verified; Nimbrel was not removed";

// The places of an enrolment's state file: the real program-data folder first, which no
// setting of the caller moves, then those %ProgramData% and NIMBREL_CONFIG point at. A caller may add a
// place to look, never take one away.
Result<std::vector<std::string>> enrolmentStateFiles() {
  auto data = platform::programDataFolder();
  if (!data.ok()) return Error(data.status.message() + "; Nimbrel was not removed", data.status.error());
  return std::vector<std::string>{platform::joinPath(platform::joinPath(data.value, names::kFolder), names::kStateFile),
                                  platform::joinPath(statusDir(), names::kStateFile), defaultConfigPath()};
}

}  // namespace

Status removalAllowed(const std::string& password) {
  auto places = enrolmentStateFiles();
  if (!places.ok()) return places.status;
  setConfigPath(defaultConfigPath());
  std::optional<Config> enrolled;
  for (const std::string& place : places.value) {
    if (!platform::fileInfo(place)) continue;
    setConfigPath(place);
    auto loaded = loadConfig();
    // A state file that is there but does not load may still stand for an enrolment; only
    // the console's word for it could tell, and without the file nothing can ask it.
    if (!loaded.ok())
      return Error("the state file " + place + " could not be read (" + loaded.status.message() +
                       "); Nimbrel was not removed. Ask " + build::kSupportEmail + " for help",
                   loaded.status.error());
    enrolled = std::move(loaded.value);
    break;
  }
  if (!enrolled) return ok();  // nothing enrolled, nothing to protect
  const Config& config = *enrolled;

  const std::string code = trimSpace(password);
  if (code.empty()) return Error(passwordNeeded());

  Json body = Json::object();  // keys in sorted order
  body["account"] = currentUser();
  body["code"] = code;
  body["host"] = platform::computerName();
  body["user"] = interactiveUser();
  Json answer;
  CallResult result = call(config, "POST", "/agent/remove-check", body, &answer, false);
  Result<RemoveCheckReply> reply;
  if (result.status.ok()) {
    reply = removeCheckReplyFromJson(answer);
    result.status = reply.status;
  }
  if (!result.status.ok()) {
    return Error("that uninstall password was not accepted (" + result.status.message() +
                     "). Passwords work once and for one hour; ask your security team for a new one",
                 result.status.error());
  }
  if (!removalConfirmed(config, reply.value, platform::clock().nowUnixSeconds())) return Error(kNotVerified);
  return ok();
}

std::string askUninstallPassword(const Output& io) {
  io.out
      << "\n  Nimbrel by Dravenor\n\n"
         "  This computer is protected, so removing Nimbrel needs a one-time uninstall password.\n"
         "  An IT support person gets it from the Nimbrel console: open this device, then \"Uninstall password\".\n\n"
         "  Enter the uninstall password (or just press Enter to cancel): ";
  io.out.flush();
  std::string line;
  std::getline(std::cin, line);
  return trimSpace(line);
}

Status cmdUninstall(const Output& io, const std::vector<std::string>& args) {
  std::string password = passwordFromArguments(args);
  if (trimSpace(password).empty()) {
    const std::string fromEnvironment = switches::removeCode();
    if (!fromEnvironment.empty()) password = fromEnvironment;
  }
  if (trimSpace(password).empty() && platform::stdinIsTerminal()) password = askUninstallPassword(io);
  // Passed on as found: the check trims it itself.
  if (auto allowed = removalAllowed(password); !allowed.ok()) return allowed;
  return cmdRemove(io);
}

}  // namespace nimbrel
