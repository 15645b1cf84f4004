#pragma once
// One HTTP(S) exchange with the platform's transport: libcurl on the development host,
// WinHTTP on Windows (system proxy settings and trusted roots). Redirects are followed
// (at most 10); certificates and host names are checked.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  /// Limit for the whole exchange: connecting, sending and reading the answer.
  std::chrono::milliseconds timeout{20000};
  /// Answer bytes beyond this are not read; the exchange still counts as answered.
  size_t maxBody = 16u << 20;
};

struct HttpResponse {
  int status = 0;          ///< 0 when no answer arrived
  std::string statusLine;  ///< "401 Unauthorized"
  std::string body;
  Status transport;        ///< failure when no answer arrived (status 0)
};

/// Thread-safe; keeps connections for reuse.
HttpResponse httpSend(const HttpRequest& request);

/// The standard reason phrase of a status code ("Bad Gateway"), for answers that carry none.
std::string standardReasonPhrase(int status);

}  // namespace nimbrel::platform
