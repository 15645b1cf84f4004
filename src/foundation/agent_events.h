#pragma once
// The agent's entries in the Windows Application log: what each one is, with an id that never
// changes (monitoring rules match on it) and its level. The texts are in
// resources/nimbrel-events.mc under the same ids; each entry here gives the texts for its
// %1, %2... The log file keeps its own lines: these are written beside them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/event_log.h"

namespace nimbrel {

struct AgentEvent {
  uint32_t id;
  platform::EventLevel level;
  int texts;  ///< how many %n the message holds
};

namespace events {
using Level = platform::EventLevel;
inline constexpr AgentEvent kStarted{1000, Level::Information, 3};  ///< version, tenant, device
inline constexpr AgentEvent kStopped{1001, Level::Information, 0};
inline constexpr AgentEvent kEnrolled{1010, Level::Information, 3};  ///< tenant, device, server
inline constexpr AgentEvent kRemoved{1020, Level::Warning, 1};       ///< who asked
inline constexpr AgentEvent kUpdated{1030, Level::Information, 2};   ///< old build, new build
inline constexpr AgentEvent kIsolationOn{1040, Level::Warning, 0};
inline constexpr AgentEvent kIsolationOff{1041, Level::Information, 0};
inline constexpr AgentEvent kQuarantine{1050, Level::Warning, 3};            ///< engine, outcome, path
inline constexpr AgentEvent kTamperNote{1060, Level::Warning, 1};            ///< the note
inline constexpr AgentEvent kCheckinFailing{1070, Level::Error, 2};          ///< failures in a row, the last error
inline constexpr AgentEvent kCheckinRecovered{1071, Level::Information, 1};  ///< failures before it
}  // namespace events

/// Every event above, for the tests that hold them to the message file.
const std::vector<AgentEvent>& allAgentEvents();

/// Writes the entry; best effort (the log file already has the line). `texts` must hold
/// `event.texts` entries: missing ones are written empty, extra ones dropped.
void reportEvent(const AgentEvent& event, std::vector<std::string> texts = {});

/// Receives every entry instead of the event log, for tests; nullptr restores the log.
using EventWriter = std::function<void(const AgentEvent& event, const std::vector<std::string>& texts)>;
void setEventWriterForTesting(EventWriter writer);
bool eventWriterSetForTesting();

/// Check-in failures in a row worth an entry: the third, then every sixtieth (an hour at the
/// one-minute interval), so a long outage does not flood the log.
bool failureStreakWorthReporting(int failuresInARow);
/// The number of failures in a row after which a success is worth kCheckinRecovered.
inline constexpr int kFailureStreakReported = 3;

}  // namespace nimbrel
