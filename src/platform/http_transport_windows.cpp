// WinHTTP backend: the system's trusted roots, nothing to ship. The proxy comes from the
// variables libcurl reads when they name one (proxy_choice.h), else from the system's settings.
//
// WinHTTP's own time-outs count per packet: a server that drips one byte a second keeps a
// call alive for ever. So the session is asynchronous and every step is waited for with the
// exchange's deadline; at the deadline the request handle is closed by the thread that owns
// it. (Closing it from a watchdog thread during a synchronous call does not end that call
// under Wine, and a handle closed between two calls could be reused by another request.)
#include <windows.h>
// winhttp after windows.h
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/env.h"
#include "platform/handle_windows.h"
#include "platform/http_error_windows.h"
#include "platform/http_reason.h"
#include "platform/http_transport.h"
#include "platform/proxy_choice.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
// How often a waiting step looks at the stop.
constexpr std::chrono::milliseconds kStopLook{200};

using Internet = OwnedHandle<HINTERNET, &WinHttpCloseHandle>;

/// What WinHTTP's callback reports for one request. WinHTTP may still write into it after the
/// caller gave up at the deadline, so the buffers live here and the callback holds a share
/// until the handle's last notification.
struct Pending {
  std::mutex mu;
  std::condition_variable changed;
  bool done = false;
  DWORD error = 0;   ///< set when the step failed
  DWORD count = 0;   ///< bytes available or read
  std::string body;  ///< the request body, sent from here
  char buffer[16384];
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
  if (!context) return;  // session and connection handles carry none
  auto* share = reinterpret_cast<std::shared_ptr<Pending>*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete share;
    return;
  }
  Pending& p = **share;
  std::lock_guard<std::mutex> lock(p.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: p.count = info ? *static_cast<DWORD*>(info) : 0; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: p.count = infoLength; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p.error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      if (!p.error) p.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default: return;  // progress notes that end no step
  }
  p.done = true;
  p.changed.notify_all();
}

HINTERNET withCallback(HINTERNET h) {
  Internet owned(h);
  if (owned.valid() &&
      WinHttpSetStatusCallback(h, onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0) ==
          WINHTTP_INVALID_STATUS_CALLBACK)
    return nullptr;
  return owned.release();
}

// One asynchronous session per proxy for the process: WinHTTP pools connections per session
// and it is thread-safe. The proxy is the session's (WinHttpOpen), which every WinHTTP,
// Wine's included, honours; a proxy set on a request handle Wine ignores.
HINTERNET session(const ProxyChoice& proxy) {
  const wchar_t* agent = L"Nimbrel-Agent";
  static std::mutex lock;
  static std::map<std::string, HINTERNET> sessions;
  std::string key;
  switch (proxy.kind) {
    case ProxyChoice::Kind::System: key = "system"; break;
    case ProxyChoice::Kind::Direct: key = "direct"; break;
    case ProxyChoice::Kind::Named: key = "proxy " + proxy.hostPort(); break;
  }
  std::lock_guard<std::mutex> held(lock);
  if (auto found = sessions.find(key); found != sessions.end()) return found->second;
  HINTERNET h = nullptr;
  switch (proxy.kind) {
    case ProxyChoice::Kind::System:
      // Automatic proxy (Windows 8.1 and later) reads the system's settings; older systems
      // and Wine fall back to the default proxy configuration.
      h = WinHttpOpen(agent, 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
      if (!h)
        h = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                        WINHTTP_FLAG_ASYNC);
      break;
    case ProxyChoice::Kind::Direct:
      h = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                      WINHTTP_FLAG_ASYNC);
      break;
    case ProxyChoice::Kind::Named:
      // No bypass list: NO_PROXY was already applied to this exchange's host.
      h = WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, widen(proxy.hostPort()).c_str(), WINHTTP_NO_PROXY_BYPASS,
                      WINHTTP_FLAG_ASYNC);
      break;
  }
  h = withCallback(h);
  if (h) sessions.emplace(key, h);
  return h;
}

/// One request handle and the steps on it, each bounded by the deadline.
class Request {
 public:
  Request(HINTERNET handle, SteadyTime deadline, const StopRequested& stop)
      : handle_(handle), deadline_(deadline), stop_(stop) {
    auto* share = new std::shared_ptr<Pending>(pending_);
    context_ = reinterpret_cast<DWORD_PTR>(share);
    if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
      delete share;
      context_ = 0;
    }
  }
  ~Request() { handle_.reset(); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  HINTERNET handle() const { return handle_.get(); }
  /// WinHttpSendRequest sets the context again from its last argument: it must be this one.
  DWORD_PTR context() const { return context_; }
  Pending& pending() { return *pending_; }

  /// Starts a step with `start` and waits for its end; false on failure or at the deadline.
  template <class Start>
  bool step(Start start) {
    {
      std::lock_guard<std::mutex> lock(pending_->mu);
      pending_->done = false;
      pending_->error = 0;
      pending_->count = 0;
    }
    if (!start(handle_.get())) {
      error_ = GetLastError();
      return false;
    }
    std::unique_lock<std::mutex> lock(pending_->mu);
    // In slices while a stop can end the exchange: nothing wakes this wait when it comes.
    for (;;) {
      const SteadyTime until = stop_ ? std::min(deadline_, std::chrono::steady_clock::now() + kStopLook) : deadline_;
      if (pending_->changed.wait_until(lock, until, [this] { return pending_->done; })) break;
      if (stop_ && stop_()) {
        stopped_ = true;
        return false;
      }
      if (std::chrono::steady_clock::now() >= deadline_) {
        timedOut_ = true;
        return false;
      }
    }
    error_ = pending_->error;
    return error_ == 0;
  }
  bool timedOut() const { return timedOut_; }
  bool stopped() const { return stopped_; }
  DWORD error() const { return error_; }

 private:
  Internet handle_;
  SteadyTime deadline_;
  const StopRequested& stop_;
  DWORD_PTR context_ = 0;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  DWORD error_ = 0;
  bool timedOut_ = false;
  bool stopped_ = false;
};

std::string failure(const std::string& what, DWORD code) { return what + ": " + winHttpErrorText(code); }

DWORD clampMs(SteadyTime deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::max<long long>(left.count(), 1));
}

std::string queryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 65536) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  return narrow(text.data(), size / sizeof(wchar_t));
}

}  // namespace

HopAnswer sendHop(const HttpHop& hop) {
  HopAnswer answer;
  // Read at every exchange, as libcurl does: a changed variable counts from the next one.
  auto proxy = chooseProxy(hop.address, [](const std::string& name) { return getEnv(name); });
  if (!proxy.ok()) {
    answer.failure = "proxy: " + proxy.error().message();
    return answer;
  }
  HINTERNET opened = session(proxy.value);
  if (!opened) {
    answer.failure = failure("open", GetLastError());
    return answer;
  }
  // Host, port and path come from our own reading of the address, never from WinHttpCrackUrl.
  Internet connection(WinHttpConnect(opened, widen(hop.address.host).c_str(), hop.address.port, 0));
  if (!connection.valid()) {
    answer.failure = failure("connect", GetLastError());
    return answer;
  }
  HINTERNET raw = WinHttpOpenRequest(connection.get(), widen(hop.method).c_str(), widen(hop.address.target).c_str(),
                                     nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     hop.address.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!raw) {
    answer.failure = failure("request", GetLastError());
    return answer;
  }
  Request request(raw, hop.deadline, hop.stopRequested);
  if (proxy.value.kind == ProxyChoice::Kind::Named && !proxy.value.user.empty()) {
    // The proxy's own credentials, from its address as libcurl takes them; never the server's.
    const std::wstring user = widen(proxy.value.user), password = widen(proxy.value.password);
    WinHttpSetOption(raw, WINHTTP_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(user.c_str()),
                     static_cast<DWORD>(user.size()));
    WinHttpSetOption(raw, WINHTTP_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(password.c_str()),
                     static_cast<DWORD>(password.size()));
  }
  // Redirects are ours to follow (http_send.cpp): WinHTTP would resend every added header.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(raw, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(raw, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  const int ms = static_cast<int>(clampMs(hop.deadline));
  WinHttpSetTimeouts(raw, ms, ms, ms, ms);

  std::wstring headers;
  for (const auto& [name, value] : hop.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  Pending& pending = request.pending();
  pending.body = hop.body.value_or("");
  const bool answered = request.step([&](HINTERNET h) {
    void* data = pending.body.empty() ? WINHTTP_NO_REQUEST_DATA : pending.body.data();
    const auto size = static_cast<DWORD>(pending.body.size());
    return WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(headers.size()), data, size, size,
                              request.context()) != FALSE;
  }) && request.step([](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr) != FALSE; });
  if (!answered) {
    answer.timedOut = request.timedOut();
    answer.stopped = request.stopped();
    answer.failure = failure("send", request.error());
    return answer;
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(raw, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0) {
    answer.failure = failure("status", GetLastError());
    return answer;
  }
  answer.status = static_cast<int>(status);
  std::string statusText = queryText(raw, WINHTTP_QUERY_STATUS_TEXT);
  if (statusText.empty()) statusText = standardReasonPhrase(answer.status);
  answer.statusLine = std::to_string(answer.status) + " " + statusText;
  answer.location = queryText(raw, WINHTTP_QUERY_LOCATION);

  // Once the status arrived the server has answered: a cap, a broken connection or the
  // deadline leaves what was read so far as the answer.
  const bool streaming = hop.sink && hop.sink->wants(answer.status);
  size_t received = 0;
  while (received < hop.maxBody) {
    if (!request.step([](HINTERNET h) { return WinHttpQueryDataAvailable(h, nullptr) != FALSE; })) break;
    if (pending.count == 0) return answer;  // the end of the body
    const DWORD want = static_cast<DWORD>(
        std::min({sizeof pending.buffer, static_cast<size_t>(pending.count), hop.maxBody - received}));
    if (!request.step([&](HINTERNET h) { return WinHttpReadData(h, pending.buffer, want, nullptr) != FALSE; })) break;
    if (pending.count == 0) return answer;
    if (streaming) {
      answer.sinkError = hop.sink->write(pending.buffer, pending.count);
      if (!answer.sinkError.ok()) return answer;
    } else {
      answer.body.append(pending.buffer, pending.count);
    }
    received += pending.count;
  }
  if (received >= hop.maxBody) return answer;
  answer.timedOut = request.timedOut();
  answer.stopped = request.stopped();
  answer.failure = failure("read", request.error());
  return answer;
}

}  // namespace nimbrel::platform
