// libcurl backend. It honours the usual proxy variables and the system CA bundle.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/http.h"

namespace nimbrel::platform {
namespace {

struct Transfer {
  std::string body;
  size_t maxBody = 0;
  bool capped = false;
  std::string lastStatusLine;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  size_t room = t->maxBody - t->body.size();
  if (n > room) {
    t->body.append(data, room);
    t->capped = true;
    return 0;  // stops the transfer; what arrived so far is the answer
  }
  t->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) t->lastStatusLine = line;  // the last one wins after redirects
  return size * count;
}

// "HTTP/1.1 401 Unauthorized\r\n" -> "Unauthorized"
std::string reasonFrom(const std::string& statusLine) {
  auto first = statusLine.find(' ');
  if (first == std::string::npos) return {};
  auto second = statusLine.find(' ', first + 1);
  if (second == std::string::npos) return {};
  std::string reason = statusLine.substr(second + 1);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

CURL* threadHandle() {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // One handle per thread keeps its connections for the next exchange of that thread.
  thread_local std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  return handle.get();
}

}  // namespace

HttpResponse httpSend(const HttpRequest& request) {
  HttpResponse response;
  CURL* curl = threadHandle();
  if (!curl) {
    response.transport = Error("http client could not be created");
    return response;
  }
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.maxBody = request.maxBody;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET" && !request.body) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Like WinHTTP's default policy: an https exchange never continues over plain http, where
  // the bearer token would travel in the clear.
  const bool secure = request.url.compare(0, 8, "https://") == 0;
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Once the status line arrived the server has answered: a body cut short by the cap, a
  // broken connection or the time-out leaves what was read so far as the answer.
  if (status == 0) {
    std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    response.transport = Error(request.method + " " + request.url + ": " + detail);
    return response;
  }
  response.status = static_cast<int>(status);
  std::string reason = reasonFrom(transfer.lastStatusLine);
  if (reason.empty()) reason = standardReasonPhrase(response.status);
  response.statusLine = std::to_string(response.status) + " " + reason;
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace nimbrel::platform
