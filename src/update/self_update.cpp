#include "update/self_update.h"

#include "foundation/agent_events.h"
#include "foundation/api_client.h"
#include "foundation/log.h"
#include "foundation/runner.h"
#include "foundation/signed_download.h"
#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program_swap.h"
#include "update/download_name.h"
#include "update/restart_into.h"
#include "update/update_files.h"

namespace nimbrel {
namespace {

UpdateResult refused(Status why) { return {"", std::move(why), std::nullopt}; }

std::string keptBuild() { return std::string(" build ") + buildNumber(); }

/// Turns a download's failure into the update's words.
Status downloadRefusal(const DownloadOutcome& outcome) {
  switch (outcome.step) {
    case DownloadStep::Done: return ok();
    case DownloadStep::Fetch:
    case DownloadStep::Copy: return outcome.status;
    case DownloadStep::Create:
    case DownloadStep::Place:
      return wrap("cannot write next to the program (not running as administrator?)", outcome.status.error());
    case DownloadStep::Digest: return Error("downloaded file does not match the signed checksum; refused");
  }
  return outcome.status;
}

/// The new program, started on this computer with "version", must name the offered build.
/// It runs through the runner, in a job object with a time limit; what it printed before a
/// time-out does not count. Its exit status is not looked at.
bool testRunPasses(const std::string& program, int64_t build, const platform::StopRequested& stop) {
  platform::ProcessResult run = runOwnProgram(program, {"version"}, platform::RunLimit::after(testRunLimit(), stop));
  if (!run.started || run.status.is(ErrorKind::TimedOut) || run.status.is(ErrorKind::Stopped)) return false;
  return run.output.find("build " + std::to_string(build) + ")") != std::string::npos;
}

/// "<P>.old", or "<P>.old-<seconds>" while an earlier parked build is still in use.
std::string parkingName(const std::string& program) {
  const std::string old = program + names::kOldSuffix;
  platform::removeFile(old).ignore();  // in use by the previous build's waiting process: park beside it
  if (!platform::fileExists(old)) return old;
  return program + names::kOldSuffix + "-" + std::to_string(platform::clock().nowUnixSeconds());
}

}  // namespace

UpdateResult selfUpdate(const Config& config, const HandOver& onStarted, const platform::StopRequested& stop) {
  auto offer = fetchOffer(config, "/agent/update", stop);
  if (!offer.ok()) return refused(offer.status);
  const SignedOffer& o = offer.value;
  if (buildNumberValue() >= o.build)
    return {std::string("already on the newest build (") + buildNumber() + ")", ok(), {}};
  if (!verify(config, offerSignedText("agent-update", o), o.sig))
    return refused(Error("update signature did not verify; refused"));
  if (!isAgentDownloadName(o.file)) return refused(Error("unexpected update file name; refused"));
  auto program = updateProgramPath();
  if (!program.ok()) return refused(program.status);
  const std::string& path = program.value;
  const std::string fresh = path + names::kNewSuffix;

  // Written under a name of this download's own and renamed to ".new" only whole and checked.
  DownloadOutcome download = downloadVerified(downloadAddress(config.server, o.file), o.sha256, fresh, 0755, {}, stop);
  if (download.step != DownloadStep::Done) return refused(downloadRefusal(download));

  if (!testRunPasses(fresh, o.build, stop)) {
    platform::removeFile(fresh).ignore();  // a leftover is overwritten by the next download
    return refused(Error("the new program did not start correctly on this machine; kept" + keptBuild()));
  }

  const std::string parked = parkingName(path);
  platform::SwapOutcome swap = platform::swapInFile(path, fresh, parked);
  if (swap.step != platform::SwapStep::Done) {
    platform::removeFile(fresh).ignore();  // the old program is in place; the candidate goes
    return refused(swap.status);
  }
  logLine(std::string("updated from build ") + buildNumber() + " to build " + std::to_string(o.build) + "; restarting");
  reportEvent(events::kUpdated, {buildNumber(), std::to_string(o.build)});

  auto ended = restartInto(path, onStarted);
  if (!ended.ok()) {
    // One rename puts the old build back over the new one: the path never stands empty.
    if (!platform::renameFile(parked, path).ok()) {
      logLine("could not put build " + std::string(buildNumber()) + " back; build " + std::to_string(o.build) +
              " stays in place");
    }
    return refused(
        wrap(std::string("could not start the new build, went back to build ") + buildNumber(), ended.error()));
  }
  return {"", ok(), ended.value};
}

}  // namespace nimbrel
