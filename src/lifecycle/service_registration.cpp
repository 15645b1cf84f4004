#include "lifecycle/service_registration.h"

namespace nimbrel {

// Task registration arrives with the lifecycle work; until then setup says plainly what it did not do.
RegistrationResult registerService() {
  return {"The background task is not registered by this build; start the agent with: nimbrel-agent run", ok()};
}

void unregisterService() {}

}  // namespace nimbrel
