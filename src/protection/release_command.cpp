#include "protection/release_command.h"

#include <cstdio>

#include "foundation/config.h"
#include "protection/isolation.h"

namespace nimbrel {

Status cmdRelease() {
  auto loaded = loadConfig();
  if (!loaded.ok()) return Error("not enrolled");
  Config config = loaded.value;
  IsolateResult off = isolate(config, Isolation::Off);
  if (!off.status.ok()) return off.status;
  Status saved = saveConfig(config);
  std::printf("Isolation lifted.\n");
  return saved;
}

}  // namespace nimbrel
