#pragma once
// One hop of an exchange, without redirects: what each backend (libcurl, WinHTTP) provides.
// httpSend (http_send.cpp) strings the hops together.
#include <chrono>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/http_address.h"

namespace nimbrel::platform {

struct HttpHop {
  std::string method;
  HttpAddress address;
  HttpHeaders headers;
  std::optional<std::string> body;
  size_t maxBody = 0;
  std::chrono::steady_clock::time_point deadline;
  HttpBodySink* sink = nullptr;  ///< see HttpRequest::sink
  StopRequested stopRequested;   ///< see HttpRequest::stopRequested
};

struct HopAnswer {
  int status = 0;          ///< 0 when no answer arrived
  std::string statusLine;  ///< "302 Found"
  std::string body;
  std::string location;   ///< the Location header, when any
  std::string failure;    ///< why no answer (status 0), or why the body stopped early
  bool timedOut = false;  ///< the deadline caused the failure
  bool stopped = false;   ///< the stop caused the failure
  Status sinkError;       ///< the sink refused a piece: the body stopped there
};

/// Never follows redirects; ends by `hop.deadline`, or soon after a stop, whatever the peer does.
HopAnswer sendHop(const HttpHop& hop);

}  // namespace nimbrel::platform
