#pragma once
// The signed-download scheme that brings a program onto the computer: the server's signed
// offer (build, version and SHA-256 digest), then the file itself from "/downloads/", streamed
// through a SHA-256 digest into a file of this download's own and put in place only whole and
// only when its digest is the signed one. The agent update and the status icon both use it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// An offer as the server sends it ("/agent/update", "/agent/tray").
struct SignedOffer {
  std::string version;
  int64_t build = 0;
  std::string file;
  std::string sha256;
  std::string sig;
};

/// GET `path` with the request signature; the answer's keys are matched without regard to
/// case. A failure of the call is returned unchanged.
Result<SignedOffer> fetchOffer(const Config& config, const std::string& path, const platform::StopRequested& stop = {});

/// "<kind>|windows/<architecture of this build>|<version>|<build>|<sha256>", the values as
/// received; `kind` is "agent-update" or "agent-tray".
std::string offerSignedText(const std::string& kind, const SignedOffer& offer);

/// `server` without its trailing "/" characters + "/downloads/" + `file`.
std::string downloadAddress(const std::string& server, const std::string& file);

/// A longer body is cut here without an error (its digest then cannot match).
inline constexpr uint64_t kDownloadLimitBytes = 67108864;
/// For the whole download, connection, redirects and body together.
inline constexpr std::chrono::seconds kDownloadTimeLimit{300};
/// The whole-download limit in use: kDownloadTimeLimit unless a test shortened it.
std::chrono::milliseconds downloadTimeLimit();
/// Tests only: a shorter whole-download limit (zero restores the real one).
void setDownloadTimeLimitForTesting(std::chrono::milliseconds limit);

/// Where a download stopped, so each caller can word its own refusal.
enum class DownloadStep {
  Done,
  Fetch,   ///< transport error (unchanged) or "download failed: <status> <reason>"
  Create,  ///< the file could not be created beside the target (the platform's error)
  Copy,    ///< reading the body or writing the file failed (unchanged)
  Digest,  ///< the bytes are not the ones signed
  Place,   ///< the finished file could not be renamed to the target
};

struct DownloadOutcome {
  DownloadStep step = DownloadStep::Done;
  Status status;
};

/// GETs `url` (no API headers) and streams at most kDownloadLimitBytes of a 200 answer into a
/// new file with an unpredictable name of its own in the folder of `target`, created
/// exclusively (`mode` on POSIX), while hashing them. When the lower-case hex digest equals
/// `sha256` exactly, the file is renamed to `target`, replacing it; otherwise it is deleted.
/// So `target` only ever holds a whole, checked file, and two downloads at once (the agent
/// and the guard) never write into one file. When the rename fails and `freeTarget` is given
/// (a program that runs holds the target), it is called once and the rename tried again.
/// A `stop` that turns true ends the download at once (DownloadStep::Fetch or Copy, with an
/// ErrorKind::Stopped failure) and leaves `target` as it was.
DownloadOutcome downloadVerified(const std::string& url, const std::string& sha256, const std::string& target,
                                 unsigned mode, const std::function<void()>& freeTarget = {},
                                 const platform::StopRequested& stop = {});

}  // namespace nimbrel
