/*
 * Makes one request to the server out of a method, a path and an optional JSON body, and one
 * CallResult out of whatever comes back. The free functions call() and verify() go to the object
 * that `current` points at, by default the HTTPS one, which hands over to httpsCall and
 * verifySigned. httpsCall builds the request, signs it if asked, sends it, and leaves an answer
 * that arrived to decodeAnswer. The keys are decoded from the Config on each use, so the only
 * state kept here is the time limit and the installed server.
 */
#include "foundation/api_client.h"

#include <atomic>

#include "foundation/version.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/http_send.h"

namespace nimbrel {
namespace {

constexpr size_t kAnswerLimit = 16u << 20;
// Read afresh for each request, so a new limit counts from the next exchange on.
std::atomic<long long> timeoutMs{20000};

// `path` must bring its own leading slash. Slashes at the end of the configured server are
// dropped, so a server ending in "//" and the path "/x" still join as "/api/v1/x" after the host.
std::string apiUrl(const Config& config, const std::string& path) {
  std::string base = config.server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/v1" + path;
}

// Yields nothing when the key is empty, is not base64 or is not exactly 32 bytes; httpsCall then
// sends the request without signature headers instead of failing. The length must be checked
// before the copy, which has no bound of its own.
std::optional<Ed25519Seed> deviceSeed(const Config& config) {
  if (config.privateKey.empty()) return std::nullopt;
  auto raw = base64Decode(config.privateKey);
  if (!raw.ok() || raw.value.size() != 32) return std::nullopt;
  Ed25519Seed seed{};
  std::copy(raw.value.begin(), raw.value.end(), seed.begin());
  return seed;
}

CallResult httpsCall(const Config& config, const std::string& method, const std::string& path,
                     const std::optional<Json>& body, Json* answer, bool sign, const platform::StopRequested& stop) {
  platform::HttpRequest request;
  request.stopRequested = stop;
  request.method = method;
  request.url = apiUrl(config, path);
  request.timeout = callTimeout();
  request.maxBody = kAnswerLimit;
  if (body) request.body = dumpCompact(*body);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("User-Agent", std::string("Nimbrel-Agent/") + kProductVersion);
  // The token and the signature are for the server alone, never for a host it redirects to.
  if (!config.deviceToken.empty()) request.originHeaders.emplace_back("Authorization", "Bearer " + config.deviceToken);
  if (sign) {
    if (auto seed = deviceSeed(config)) {
      // The same text is sent and signed, so the server can rebuild the message from the header:
      // device "d1" at second 1000 signs "d1|1000". Reading the clock twice could make the two
      // differ.
      std::string ts = std::to_string(platform::clock().nowUnixSeconds());
      request.originHeaders.emplace_back("X-NB-TS", ts);
      request.originHeaders.emplace_back("X-NB-Sig", base64Encode(signMessage(*seed, config.deviceId + "|" + ts)));
    }
  }

  platform::HttpResponse response = platform::httpSend(request);
  CallResult result;
  result.httpStatus = response.status;
  // Status 0 means that no answer came. Should the transport report no error even so, a general
  // one takes its place, so a result with httpStatus 0 never looks like a success.
  if (response.status == 0) {
    result.status = response.transport.ok() ? Status(Error("no answer from the server")) : response.transport;
    return result;
  }
  // Half an answer is no answer when the agent stops halfway through it.
  if (response.bodyError.is(ErrorKind::Stopped)) {
    // The HTTP status already received stays in the result beside the Stopped error. With any
    // other body error, what did arrive goes on to decodeAnswer.
    result.status = response.bodyError;
    return result;
  }
  return decodeAnswer(response.status, response.statusLine, response.body, answer);
}

}  // namespace

std::chrono::milliseconds callTimeout() { return std::chrono::milliseconds(timeoutMs.load()); }
void setCallTimeoutForTesting(std::chrono::milliseconds timeout) { timeoutMs = timeout.count(); }

CallResult decodeAnswer(int httpStatus, const std::string& statusLine, const std::string& body, Json* answer) {
  CallResult result;
  result.httpStatus = httpStatus;
  if (httpStatus < 300) {
    // Without `answer` the body is not parsed at all, so a malformed one cannot fail the call.
    // With it, `*answer` is written only after a successful parse and otherwise keeps what it
    // held.
    if (answer) {
      auto parsed = parseJson(body);
      if (!parsed.ok()) {
        result.status = parsed.status;
      } else {
        *answer = std::move(parsed.value);
      }
    }
    return result;
  }
  // Stays empty when the body is not JSON or has no string under "error", as with a proxy's HTML
  // page; the status line then becomes the message.
  std::string serverText;
  auto parsed = parseJson(body);
  if (parsed.ok()) {
    if (const Json* e = findMember(parsed.value, "error"); e && e->is_string()) serverText = e->get<std::string>();
  }
  // The one answer callers must tell apart: the server no longer knows this device.
  const bool refused = httpStatus == 401 && serverText.find("not enrolled or revoked") != std::string::npos;
  // A 401 whose text contains "not enrolled or revoked" gives Refused; a 401 with other text, or a
  // 403 with the same text, gives Failed.
  result.status = Error(serverText.empty() ? statusLine : serverText, refused ? ErrorKind::Refused : ErrorKind::Failed);
  return result;
}

Result<Ed25519PublicKey> serverKey(const Config& config) {
  auto raw = base64Decode(config.serverPublicKey);
  if (!raw.ok() || raw.value.size() != 32) return Error("server public key missing or malformed");
  Ed25519PublicKey key{};
  std::copy(raw.value.begin(), raw.value.end(), key.begin());
  return key;
}

namespace {

// Whatever cannot be checked counts as not verified: a missing or malformed server key, or a
// signature that does not decode.
bool verifySigned(const Config& config, const std::string& message, const std::string& signature) {
  auto key = serverKey(config);
  if (!key.ok()) return false;
  auto sig = base64Decode(signature);
  if (!sig.ok()) return false;
  return verifySignature(key.value, message, sig.value);
}

class HttpsServerApi final : public ServerApi {
 public:
  CallResult call(const Config& config, const std::string& method, const std::string& path,
                  const std::optional<Json>& body, Json* answer, bool sign,
                  const platform::StopRequested& stop) override {
    return httpsCall(config, method, path, body, answer, sign, stop);
  }
  bool verify(const Config& config, const std::string& message, const std::string& signature) override {
    return verifySigned(config, message, signature);
  }
};

HttpsServerApi httpsServer;
// Never null, because the setter below turns nullptr into &httpsServer; serverApi() therefore
// dereferences it unchecked.
std::atomic<ServerApi*> current{&httpsServer};

}  // namespace

ServerApi& serverApi() { return *current.load(); }
// The pointer is not owned: the caller keeps `api` alive until another is installed and no call is
// still running in it.
void setServerApiForTesting(ServerApi* api) { current = api ? api : &httpsServer; }

CallResult call(const Config& config, const std::string& method, const std::string& path,
                const std::optional<Json>& body, Json* answer, bool sign, const platform::StopRequested& stop) {
  return serverApi().call(config, method, path, body, answer, sign, stop);
}

bool verify(const Config& config, const std::string& message, const std::string& signature) {
  return serverApi().verify(config, message, signature);
}

}  // namespace nimbrel
