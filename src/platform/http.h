#pragma once
// One HTTP(S) exchange with the platform's transport: libcurl on the development host,
// WinHTTP on Windows (system proxy settings and trusted roots). Certificates and host names
// are checked. Redirects (at most 10) are followed here, not by the transport, so that the
// server's credentials never reach another host and one deadline covers every hop.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/stop_token.h"

namespace nimbrel::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// Takes an answer's body piece by piece as it arrives, instead of HttpResponse::body: a
/// download goes to its file and its digest in one pass and never sits in memory whole.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  /// Asked once per answer, redirects included, when its headers are complete: true sends
  /// that answer's body here, false leaves it in HttpResponse::body as usual.
  virtual bool wants(int status) = 0;
  /// The next piece of the body. An error ends the exchange at once and comes back,
  /// unchanged, as HttpResponse::bodyError.
  virtual Status write(const char* data, size_t size) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  ///< a plain http or https address (see http_address.h); others are refused
  HttpHeaders headers;
  /// Sent only while the exchange stays with the scheme, host and port of `url` (bearer token,
  /// request signature): a redirect elsewhere drops them for that hop and every later one.
  HttpHeaders originHeaders;
  std::optional<std::string> body;
  /// Limit for the whole exchange: connecting, sending, every redirect and the whole answer.
  std::chrono::milliseconds timeout{20000};
  /// An earlier end when set: a download that must finish by a fixed time (the whole-download
  /// limit of an update) gives its deadline here; the earlier of the two holds.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// Looked at while the exchange waits (at least every 200 ms); true ends it at once with an
  /// ErrorKind::Stopped failure, so that a stopping agent never waits on a slow server.
  StopRequested stopRequested;
  /// Answer bytes beyond this are not read; the exchange still counts as answered.
  size_t maxBody = 16u << 20;
  /// When set, bodies it wants go there (still at most maxBody bytes). Not owned; it must
  /// outlive the call.
  HttpBodySink* sink = nullptr;
};

struct HttpResponse {
  int status = 0;          ///< 0 when no answer arrived
  std::string statusLine;  ///< "401 Unauthorized"
  std::string body;        ///< empty when the body went to the sink
  Status transport;        ///< failure when no answer arrived (status 0)
  /// Why the body stopped before its end (the deadline, a broken connection) although the
  /// status arrived; ok when the body was read whole or cut at maxBody. Callers that only
  /// use what arrived (API calls) may ignore it; a download must not. A sink's own error
  /// comes back here as it was.
  Status bodyError;
};

}  // namespace nimbrel::platform
