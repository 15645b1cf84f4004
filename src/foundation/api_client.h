#pragma once
// Every exchange with the server goes through call(); verify() checks what the server signed.
// Both go through the installed ServerApi, so tests can answer from a table in-process.
#include <chrono>
#include <optional>
#include <string>

#include "base/status.h"
#include "foundation/config.h"
#include "foundation/crypto.h"
#include "foundation/json.h"
#include "platform/stop_token.h"

namespace nimbrel {

struct [[nodiscard]] CallResult {
  int httpStatus = 0;  ///< 0 when no answer arrived
  Status status;
  /// For a call whose outcome changes nothing (the reason is said beside the call).
  void ignore() const {}
};

/// Sends `body` (when given) as JSON to `server` + "/api/v1" + `path` with the bearer token and,
/// when `sign` is set and the device key is usable, the request signature headers. An answer
/// below 300 is decoded into `answer` (when given); an answer of 300 or above becomes an error
/// carrying the server's `error` text or the status line. A `stop` that turns true ends the
/// exchange at once (ErrorKind::Stopped).
CallResult call(const Config& config, const std::string& method, const std::string& path,
                const std::optional<Json>& body, Json* answer, bool sign, const platform::StopRequested& stop = {});

/// The server as the agent's logic sees it. The process-wide one speaks HTTPS; tests install a
/// recorder (setServerApiForTesting), the way they install a clock.
class ServerApi {
 public:
  virtual ~ServerApi() = default;
  /// As `call` below.
  virtual CallResult call(const Config& config, const std::string& method, const std::string& path,
                          const std::optional<Json>& body, Json* answer, bool sign,
                          const platform::StopRequested& stop) = 0;
  /// As `verify` below.
  virtual bool verify(const Config& config, const std::string& message, const std::string& signature) = 0;
};

/// What `call` makes of an answer that arrived (`httpStatus` above 0): below 300 the body is
/// decoded into `answer` (when given); 300 and above an error with the server's `error` text or
/// the status line, ErrorKind::Refused when the server no longer knows this device.
CallResult decodeAnswer(int httpStatus, const std::string& statusLine, const std::string& body, Json* answer);

/// The process-wide server (HTTPS unless a test installed another).
ServerApi& serverApi();
/// Installs a server for tests; nullptr restores the real one.
void setServerApiForTesting(ServerApi* api);

/// The server's 32-byte public key, or "server public key missing or malformed".
Result<Ed25519PublicKey> serverKey(const Config& config);
/// True only when `signature` (base64 text as sent) is the server's valid signature of `message`.
bool verify(const Config& config, const std::string& message, const std::string& signature);

/// The limit for one whole exchange (20 seconds); tests shorten it.
std::chrono::milliseconds callTimeout();
void setCallTimeoutForTesting(std::chrono::milliseconds timeout);

}  // namespace nimbrel
