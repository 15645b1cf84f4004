/*
 * Lets callers run unchanged without an event log: all three calls report success.
 */
#include "platform/event_log.h"

namespace nimbrel::platform {

Status registerEventSource(const std::string&) { return ok(); }
Status removeEventSource() { return ok(); }
Status writeEvent(uint32_t, EventLevel, const std::vector<std::string>&) { return ok(); }

}  // namespace nimbrel::platform
