// WinHTTP backend: system proxy settings and the system's trusted roots, nothing to ship.
#include <windows.h>
// winhttp after windows.h
#include <winhttp.h>

#include <chrono>
#include <mutex>

#include "platform/http.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

// Closes its WinHTTP handle on scope exit, so each early return in httpSend releases what was
// opened so far. Copying is deleted because two owners would close the same handle twice.
struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET x) : h(x) {}
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
};

// One session for the process: WinHTTP pools connections per session and it is thread-safe.
HINTERNET session() {
  // The initializer runs once, on the first call, even when several threads arrive together. The
  // handle is kept until the process ends.
  static HINTERNET s = [] {
    const wchar_t* agent = L"Nimbrel-Agent";
    // Automatic proxy (Windows 8.1 and later) reads the system's settings; older systems
    // and Wine fall back to the default proxy configuration.
    HINTERNET h = WinHttpOpen(agent, 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h) h = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return h;
  }();
  return s;
}

// Reads the calling thread's last error, so call it directly after the WinHTTP call that failed,
// before another API call replaces the code.
Error failure(const HttpRequest& request, const std::string& what) {
  return Error(request.method + " " + request.url + ": " + what + ": " + win32ErrorText(GetLastError()));
}

// Never returns less than 1, because WinHTTP takes a time-out of 0 as no limit: 250 ms left gives
// 250, a deadline 40 ms past gives 1.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 1 ? static_cast<int>(left.count()) : 1;
}

void limitTo(HINTERNET h, std::chrono::steady_clock::time_point deadline) {
  int ms = remainingMs(deadline);
  WinHttpSetTimeouts(h, ms, ms, ms, ms);
}

}  // namespace

// Failures up to the status fill response.transport and return with no status set; from the status
// on, the response is returned with whatever body arrived.
HttpResponse httpSend(const HttpRequest& request) {
  HttpResponse response;
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  if (!session()) {
    response.transport = failure(request, "open");
    return response;
  }
  std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes WinHttpCrackUrl point into url instead of copying.
  // The parts are therefore not null-terminated, and url must outlive them.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    response.transport = failure(request, "address");
    return response;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra info starts at the "?", so "/a" and "?b=1" join to "/a?b=1".
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  Internet connection(WinHttpConnect(session(), host.c_str(), parts.nPort, 0));
  if (!connection.h) {
    response.transport = failure(request, "connect");
    return response;
  }
  Internet req(WinHttpOpenRequest(connection.h, widen(request.method).c_str(), path.c_str(), nullptr,
                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req.h) {
    response.transport = failure(request, "request");
    return response;
  }
  // WinHTTP follows the redirects itself, so the limit has to be set before the request is sent.
  DWORD redirects = 10;
  WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  limitTo(req.h, deadline);
  // A missing body and an empty one are sent alike, with length 0. This local keeps the bytes
  // alive through both calls below.
  const std::string body = request.body.value_or("");
  if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      !WinHttpReceiveResponse(req.h, nullptr)) {
    response.transport = failure(request, "send");
    return response;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  // If the query fails, status keeps its 0 and the branch below reports it.
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status == 0) {
    response.transport = failure(request, "status");
    return response;
  }
  response.status = static_cast<int>(status);
  wchar_t reason[256] = {};
  // Counted in bytes both ways: "Not Found" comes back as 18, which makes 9 characters.
  size = sizeof reason;
  std::string reasonText;
  if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, reason, &size,
                          WINHTTP_NO_HEADER_INDEX))
    reasonText = narrow(reason, size / sizeof(wchar_t));
  if (reasonText.empty()) reasonText = standardReasonPhrase(response.status);
  response.statusLine = std::to_string(response.status) + " " + reasonText;

  // Once the status arrived the server has answered: a cap, a broken connection or the
  // time-out leaves what was read so far as the answer.
  char buffer[16384];
  while (response.body.size() < request.maxBody) {
    limitTo(req.h, deadline);
    // Needed because limitTo still grants 1 ms after the deadline, so a steadily sending server
    // could keep the loop running.
    if (std::chrono::steady_clock::now() >= deadline) break;
    // The loop condition keeps this subtraction above zero. With maxBody 20000 and full reads, it
    // asks for 16384, then 3616.
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, request.maxBody - response.body.size()));
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buffer, want, &got) || got == 0) break;
    response.body.append(buffer, got);
  }
  return response;
}

}  // namespace nimbrel::platform
