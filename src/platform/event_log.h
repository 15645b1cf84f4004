#pragma once
// The Windows Application log, where administrators and their monitoring look first: the
// agent's event source (registered at setup, removed at removal) and its entries. The texts
// live in a message table compiled into the program (resources/nimbrel-events.mc); an entry
// carries only its id, its level and the texts for %1, %2... On the development host there is
// no such log: registering does nothing and entries are dropped (the log file has the lines).
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

enum class EventLevel { Information, Warning, Error };

/// The source name shown in Event Viewer's "Source" column.
inline constexpr const char* kEventSourceName = "Nimbrel Agent";

/// Registers the source with `programPath` as its message file (the program whose message
/// table holds the texts), values EventMessageFile and TypesSupported of the key
/// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Nimbrel Agent.
Status registerEventSource(const std::string& programPath);
/// Removes the source's key; success when there is none.
Status removeEventSource();
/// Writes one entry. Events are notes beside the log file: callers drop a failure.
Status writeEvent(uint32_t id, EventLevel level, const std::vector<std::string>& texts);

}  // namespace nimbrel::platform
