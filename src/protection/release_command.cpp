/*
 * Lifts isolation on a freshly loaded configuration, then saves that configuration.
 */
#include "protection/release_command.h"

#include "foundation/config.h"
#include "protection/isolation.h"

namespace nimbrel {

Status cmdRelease(const Output& io) {
  auto loaded = loadConfig();
  if (!loaded.ok()) return Error("not enrolled");
  Config config = loaded.value;
  IsolateResult off = isolate(config, Isolation::Off);
  if (!off.status.ok()) return off.status;
  Status saved = saveConfig(config);
  // Printed even when saving failed, as isolation is already off; the caller still gets the save's
  // status.
  io.out << "Isolation lifted.\n";
  return saved;
}

}  // namespace nimbrel
