// Redirects are followed here rather than by the transport: libcurl keeps custom headers
// (the request signature) across hosts and WinHTTP resends every added header, and neither
// bounds the whole chain of hops by one deadline.
#include <algorithm>

#include "platform/http.h"
#include "platform/http_send.h"
#include "platform/http_transport.h"

namespace nimbrel::platform {
namespace {

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string prefix(const HttpRequest& r) { return r.method + " " + r.url + ": "; }

Error timedOut(const HttpRequest& r, std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start).count();
  return Error(prefix(r) + "timed out after " + std::to_string(std::max<long long>(ms, 0)) + " ms",
               ErrorKind::TimedOut);
}

Error stopped(const HttpRequest& r) { return Error(prefix(r) + "stopped", ErrorKind::Stopped); }

}  // namespace

HttpResponse httpSend(const HttpRequest& request) {
  HttpResponse response;
  const auto start = std::chrono::steady_clock::now();
  auto deadline = start + request.timeout;
  if (request.deadline) deadline = std::min(deadline, *request.deadline);

  auto first = parseHttpAddress(request.url);
  if (!first.ok()) {
    response.transport = wrap(request.method + " " + request.url, first.error());
    return response;
  }
  HttpHop hop;
  hop.method = request.method;
  hop.address = first.value;
  hop.body = request.body;
  hop.maxBody = request.maxBody;
  hop.sink = request.sink;
  hop.deadline = deadline;
  hop.stopRequested = request.stopRequested;
  bool credentials = true;

  for (int redirects = 0;; ++redirects) {
    hop.headers = request.headers;
    if (credentials) hop.headers.insert(hop.headers.end(), request.originHeaders.begin(), request.originHeaders.end());
    HopAnswer answer;
    if (request.stopRequested && request.stopRequested()) answer.stopped = true;
    else if (std::chrono::steady_clock::now() >= deadline) answer.timedOut = true;
    else answer = sendHop(hop);
    if (answer.status == 0) {
      response.transport = answer.stopped    ? stopped(request)
                           : answer.timedOut ? timedOut(request, start, deadline)
                                             : Error(prefix(request) + answer.failure);
      return response;
    }
    // A redirect that cannot be followed safely (too many, unreadable, https to http) is
    // itself the answer: the caller sees a 3xx status and no credentials went astray.
    if (isRedirect(answer.status) && !answer.location.empty() && redirects < kMaxRedirects) {
      auto next = resolveRedirect(hop.address, answer.location);
      if (next.ok()) {
        credentials = credentials && next.value.sameOrigin(first.value);
        hop.address = next.value;
        // 303 always, and 301/302 after a POST, continue as a GET without body, as browsers do.
        if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && hop.method == "POST")) {
          if (hop.method != "HEAD") hop.method = "GET";
          hop.body.reset();
        }
        continue;
      }
    }
    response.status = answer.status;
    response.statusLine = std::move(answer.statusLine);
    response.body = std::move(answer.body);
    if (!answer.sinkError.ok()) response.bodyError = answer.sinkError;
    else if (answer.stopped) response.bodyError = stopped(request);
    else if (answer.timedOut) response.bodyError = timedOut(request, start, deadline);
    else if (!answer.failure.empty()) response.bodyError = Error(prefix(request) + answer.failure);
    return response;
  }
}

}  // namespace nimbrel::platform
