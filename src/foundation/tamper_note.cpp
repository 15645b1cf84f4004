#include "foundation/tamper_note.h"

#include "foundation/agent_events.h"
#include "foundation/paths.h"
#include "foundation/user_files.h"
#include "platform/clock.h"
#include "platform/path_text.h"

namespace nimbrel {

void tamperNote(const std::string& note) {
  writeUserFile(platform::joinPath(dataDir(), names::kTamperNotes),
                platform::rfc3339Utc(platform::clock().nowUnixSeconds()) + " " + note + "\n", 0600, WriteMode::Append)
      .ignore();  // nowhere better to report it: the log is what failed or is not open yet
  reportEvent(events::kTamperNote, {note});
}

}  // namespace nimbrel
