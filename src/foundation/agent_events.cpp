/*
 * Sends each entry to the writer a test has set, or else to the platform's event log. That writer
 * is shared by the whole process, so setting, querying and copying it all take the same mutex.
 */
#include "foundation/agent_events.h"

#include <mutex>

namespace nimbrel {

const std::vector<AgentEvent>& allAgentEvents() {
  static const std::vector<AgentEvent> all = {
      events::kStarted,    events::kStopped,        events::kEnrolled,         events::kRemoved,
      events::kUpdated,    events::kIsolationOn,    events::kIsolationOff,     events::kQuarantine,
      events::kTamperNote, events::kCheckinFailing, events::kCheckinRecovered,
  };
  return all;
}

namespace {

// The test seam; process-wide like the log sink it stands beside.
std::mutex writerLock;
EventWriter& testWriter() {
  static EventWriter writer;
  return writer;
}

}  // namespace

void setEventWriterForTesting(EventWriter writer) {
  std::lock_guard<std::mutex> held(writerLock);
  testWriter() = std::move(writer);
}

bool eventWriterSetForTesting() {
  std::lock_guard<std::mutex> held(writerLock);
  return static_cast<bool>(testWriter());
}

void reportEvent(const AgentEvent& event, std::vector<std::string> texts) {
  texts.resize(static_cast<size_t>(event.texts));
  // Copied under the lock but called after its release, so a writer that itself reports an event
  // or replaces the writer cannot deadlock.
  EventWriter writer;
  {
    std::lock_guard<std::mutex> held(writerLock);
    writer = testWriter();
  }
  if (writer) return writer(event, texts);
  platform::writeEvent(event.id, event.level, texts).ignore();  // a note beside the log line, never in its way
}

bool failureStreakWorthReporting(int failuresInARow) {
  // With the threshold at 3, streaks of 3, 60 and 120 return true, while 2, 4 and 61 return false.
  return failuresInARow == kFailureStreakReported ||
         (failuresInARow > kFailureStreakReported && failuresInARow % 60 == 0);
}

}  // namespace nimbrel
