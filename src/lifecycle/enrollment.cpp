/*
 * Gives the computer its identity with the server and sets up the background service. Enrolment
 * checks the address, makes a key pair, sends the public half with the code, and saves the
 * configuration built from the answer. Setup decides whether a stored identity can stay, enrols if
 * not, and registers the service in either case. The saved configuration links the two:
 * registration runs only once an identity exists.
 */
#include "lifecycle/enrollment.h"

#include "build_settings.h"
#include "foundation/agent_events.h"
#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "foundation/device_facts.h"
#include "foundation/paths.h"
#include "foundation/url.h"
#include "foundation/version.h"
#include "lifecycle/service_registration.h"
#include "platform/files.h"
#include "platform/host.h"

namespace nimbrel {
namespace {

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Only this kind of error counts as a cancelled enrolment; any other failure of a call says
// nothing about the identity.
bool revoked(const CallResult& r) { return r.status.is(ErrorKind::Refused); }

}  // namespace

Status cmdEnroll(const Output& io, const std::string& server, const std::string& code, bool insecure) {
  auto url = parseUrl(server);
  // The host needs its own test because parseUrl accepts "server.example" and returns it with an
  // empty host.
  if (!url.ok() || url.value.host.empty())
    return Error(std::string("--server must be a full address such as ") + build::kProductUrl);
  // "user@host" is the host to us but may be "user" to another reader; nothing local hides there.
  if (url.value.userInfo)
    return Error(std::string("--server must be a full address without a user name, such as ") + build::kProductUrl);
  // The comparison is exact: only these two spellings are exempt from https, so "[::1]" needs
  // https or `insecure`.
  const bool local = url.value.hostname == "localhost" || url.value.hostname == "127.0.0.1";
  if (url.value.scheme != "https" && !local && !insecure)
    return Error("refusing to enrol over plain http; use https (or --insecure for a lab)");

  auto keys = newKeyPair();
  if (!keys.ok()) return keys.status.error();
  const std::string hostname = platform::computerName();

  Config config;
  config.server = withoutTrailingSlashes(server);
  config.user = currentUser();

  Json request = Json::object();
  request["agent_version"] = versionText();
  request["code"] = code;
  request["hostname"] = hostname;
  request["kind"] = "agent";
  request["os"] = std::string("windows/") + platform::buildArchitecture();
  request["os_version"] = osVersion();
  request["pubkey"] = base64Encode(std::string(keys.value.publicKey.begin(), keys.value.publicKey.end()));
  request["user"] = config.user;

  Json answer;
  // At this point `config` holds only the server and the user; the device's id and token come from
  // the answer.
  auto result = call(config, "POST", "/agent/enroll", request, &answer, false);
  // The fields are read only when the call succeeded. A failed call and an unusable answer both
  // end up in `decodeError`, and nothing has been saved by then.
  Status decodeError = !result.status.ok() ? result.status
                                           : JsonFields(answer)
                                                 .text("device_id", config.deviceId)
                                                 .text("device_token", config.deviceToken)
                                                 .text("tenant", config.tenant)
                                                 .text("server_public_key", config.serverPublicKey)
                                                 .error();
  if (!decodeError.ok()) return wrap("enrolment refused", decodeError.error());
  // The seed is stored, not sent: the request carried the public key alone.
  config.privateKey = base64Encode(std::string(keys.value.seed.begin(), keys.value.seed.end()));

  // The server has already accepted the device here, hence "enrolled, but". The key pair exists
  // only in memory until this save, so after a failure another enrolment makes a new one.
  if (auto err = saveConfig(config); !err.ok()) {
    return Error("enrolled, but could not save " + configPath() + ": " + err.message() + " (run as administrator/root)",
                 err.error());
  }
  io.out << "Enrolled with " << config.tenant << " as " << hostname << ".\nState saved in " << configPath() << "\n";
  reportEvent(events::kEnrolled, {config.tenant, config.deviceId, config.server});
  return ok();
}

bool enrollmentAlive(const Config& config) {
  Json body = Json::object();
  body["agent_version"] = versionText();
  Json ignored;
  // Failures of other kinds return true, so setup does not give up a stored identity merely
  // because the heartbeat could not be completed.
  return !revoked(call(config, "POST", "/agent/heartbeat", body, &ignored, true));
}

Status cmdSetup(const Output& io, const std::string& server, const std::string& code, bool insecure) {
  // Before the enrolment, so that a refusal leaves no enrolled device without its tasks.
  auto program = platform::ownProgramPath();
  if (!program.ok()) return program.status;
  if (auto place = programPlaceForTasks(program.value); !place.ok()) return place;
  auto loaded = loadConfig();
  const bool haveIdentity = loaded.ok();
  bool reenrol = false;
  if (haveIdentity) {
    // An identity marked as removed is replaced without asking the server. Otherwise the heartbeat
    // is sent only when a code was given; a re-run without a code keeps the identity and makes no
    // call here.
    reenrol = loaded.value.removed || (!code.empty() && !enrollmentAlive(loaded.value));
  }
  if (reenrol) {
    platform::removeFile(configPath()).ignore();  // the save below replaces it anyway
    io.out << "The previous Nimbrel enrolment on this computer was cancelled in the console; enrolling again as a new "
              "device.\n";
  }
  if (haveIdentity && !reenrol) {
    io.out << "Already enrolled; keeping the existing device identity.\n";
  } else {
    if (server.empty() || code.empty())
      return Error("first install needs --server and --code (msiexec: SERVER=... CODE=...)");
    if (auto err = cmdEnroll(io, server, code, insecure); !err.ok()) return err;
  }
  // Reached with a kept identity too, so every successful re-run registers the service again. If
  // this fails, the identity stays saved and the next run can continue from it.
  auto registration = registerService();
  if (!registration.status.ok())
    return wrap("enrolled, but could not register the background service", registration.status.error());
  io.out << registration.message << "\n";
  return ok();
}

}  // namespace nimbrel
