/*
 * Detects that the running build differs from the one of the previous start and tells the user.
 * The record file is read, then overwritten with the current build; the start lines in the log
 * stand in only when that read fails. The notice comes last, after a delay.
 */
#include "update/update_notice.h"
#include "foundation/paths.h"
#include "foundation/user_files.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/user_file.h"
#include "presence/notify.h"
#include "update/self_update.h"
#include "update/start_line.h"
#include "update/update_files.h"

namespace nimbrel {
namespace {

constexpr uint64_t kLogTailBytes = 262144;
constexpr uint64_t kLastBuildLimit = 4096;
constexpr std::chrono::seconds kNoticeDelay{20};

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string previousBuildFromLog() {
  const std::string logPath = platform::joinPath(stateDir(), names::kLog);
  auto folder = platform::UserFolder::open(platform::dirName(logPath));
  if (!folder.ok()) return {};
  auto log = folder.value.openForReading(platform::baseName(logPath));
  if (!log.ok()) return {};
  // The tail can begin in the middle of a start line; what is left of that one does not match.
  auto tail = log.value.readTail(kLogTailBytes);
  if (!tail.ok()) return {};
  // Start lines for 75, 76 and 77 give 76; a lone 77 gives an empty string, which tellUpdated()
  // takes as nothing to tell.
  auto builds = startLineBuilds(tail.value);
  // The last start line is this start's own.
  return builds.size() >= 2 ? builds[builds.size() - 2] : std::string();
}

void tellUpdated(const platform::StopToken& stop) {
  const std::string path = platform::joinPath(dataDir(), names::kLastBuild);
  auto recorded = readUserFile(path, kLastBuildLimit);
  // Written before the comparison, so each change of build is told once.
  writeUserFile(path, buildNumber(), 0644, WriteMode::Overwrite).ignore();  // unwritable: the log answers next time
  const std::string previous = trimmed(recorded.ok() ? recorded.value : previousBuildFromLog());
  if (previous.empty() || previous == buildNumber()) return;
  if (dryRun()) return;
  // A stop during the wait drops the notice. Once the record is written it is not made up for: the
  // next start of this build finds its own number there.
  if (platform::clock().waitFor(stop, kNoticeDelay)) return;
  notifyQuiet("Nimbrel is up to date", std::string("Nimbrel has updated itself to the latest version, ") +
                                           kProductVersion + " build " + buildNumber() +
                                           ". Your protection continued throughout; there is nothing you need to do.");
}

}  // namespace nimbrel
