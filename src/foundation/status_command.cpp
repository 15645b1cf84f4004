/*
 * Loads the stored configuration and prints it as one block of text, without contacting the
 * server.
 */
#include "foundation/status_command.h"

#include "foundation/config.h"
#include "foundation/version.h"

namespace nimbrel {

Status cmdStatus(const Output& io) {
  auto loaded = loadConfig();
  // Every load failure ends in this same message; the underlying cause is dropped, so an
  // unreadable state file also reads as not enrolled.
  if (!loaded.ok()) return Error("not enrolled");
  const Config& c = loaded.value;
  std::string out = "Nimbrel agent " + versionText() + "\nCompany:        " + c.tenant +
                    "\nServer:         " + c.server + "\nDevice:         " + c.deviceId + "\n";
  out += "Block list:     version " + std::to_string(c.blocklistVersion) + ", " + std::to_string(c.blockedDomains) +
         " domains, enforced=" + (c.hostsEnforced ? "true" : "false") + "\n";
  io.out << out;
  return ok();
}

}  // namespace nimbrel
