// The uninstall password: found on the command line, in the environment or typed, and
// confirmed by the console.
#include <iostream>

#include "build_settings.h"
#include "foundation/api_client.h"
#include "foundation/command_line.h"
#include "foundation/device_facts.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "lifecycle/removal.h"
#include "lifecycle/removal_check.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/host.h"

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

}  // namespace

Status removalAllowed(const std::string& password) {
  setConfigPath(defaultConfigPath());
  auto loaded = loadConfig();
  if (!loaded.ok()) return ok();  // nothing enrolled, nothing to protect
  const Config& config = loaded.value;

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
  io.out << "\n  Nimbrel by Dravenor\n\n"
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
    const std::string fromEnvironment = platform::getEnv("NIMBREL_REMOVE_CODE");
    if (!fromEnvironment.empty()) password = fromEnvironment;
  }
  if (trimSpace(password).empty() && platform::stdinIsTerminal()) password = askUninstallPassword(io);
  // Passed on as found: the check trims it itself.
  if (auto allowed = removalAllowed(password); !allowed.ok()) return allowed;
  return cmdRemove(io);
}

}  // namespace nimbrel
