#include "update/self_update.h"

namespace nimbrel {

// Self-update arrives with its own work; until then every attempt reports that plainly.
UpdateResult selfUpdate(const Config&) { return {"", Error("self-update is not available in this build yet")}; }
Status restartInto(const std::string&) { return Error("restarting into a new process is not available in this build yet"); }
void sweepOld() {}
void tellUpdated() {}

}  // namespace nimbrel
