#include "lifecycle/elevation.h"

#include "foundation/switches.h"

namespace nimbrel {

platform::ShellStart elevationRequest(const std::string& programPath) {
  // No parameters: the copy opens the same dialogue as a double-click does.
  return platform::ShellStart{programPath, "runas", ""};
}

Result<Elevation> ensureElevated(const Output& io, const std::string& rightsMessage, const std::string& programPath) {
  if (switches::skipElevate()) return Elevation::Elevated;
  platform::Elevator& elevator = platform::elevator();
  // From the token only: `net session` also fails for an elevated administrator when the
  // Server service is off, and every elevated copy would then ask once more.
  auto elevated = elevator.processElevated();
  if (!elevated.ok()) return wrap("could not tell whether this program has administrator rights", elevated.error());
  if (elevated.value) return Elevation::Elevated;
  io.out << rightsMessage << "\n";
  io.out.flush();
  if (auto asked = elevator.shellExecute(elevationRequest(programPath), kConsentTimeLimit); !asked.ok())
    return wrap("could not get administrator rights from Windows", asked.error());
  return Elevation::HandedOver;
}

}  // namespace nimbrel
