// libcurl backend. It honours the usual proxy variables and the system CA bundle.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/http_reason.h"
#include "platform/http_transport.h"

namespace nimbrel::platform {
namespace {

struct Transfer {
  std::string body;
  size_t maxBody = 0;
  size_t received = 0;  ///< body bytes taken, kept or streamed
  bool capped = false;
  HttpBodySink* sink = nullptr;
  bool streaming = false;  ///< this answer's body goes to the sink
  Status sinkError;
  std::string statusLine;
  std::string location;
  bool headersComplete = false;  ///< the blank line after the last answer's headers arrived
  const StopRequested* stopRequested = nullptr;
  bool stopped = false;
};

// libcurl calls this about once a second while it waits, and more often while data flows.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!*t->stopRequested || !(*t->stopRequested)()) return 0;
  t->stopped = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  const size_t room = t->maxBody - t->received;
  const size_t take = std::min(n, room);
  if (t->streaming) {
    if (take > 0) {
      Status st = t->sink->write(data, take);
      if (!st.ok()) {
        t->sinkError = std::move(st);
        return 0;  // stops the transfer
      }
    }
  } else {
    t->body.append(data, take);
  }
  t->received += take;
  if (n > room) {
    t->capped = true;
    return 0;  // stops the transfer; what arrived so far is the answer
  }
  return n;
}

int statusCodeOf(const std::string& statusLine) {
  auto space = statusLine.find(' ');
  return space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after "100 Continue"): its headers count
    t->statusLine = line;
    t->location.clear();
    t->headersComplete = false;
  } else if (line == "\r\n" || line == "\n") {
    t->headersComplete = true;
    t->streaming = t->sink && t->sink->wants(statusCodeOf(t->statusLine));
  } else if (startsWithNoCase(line, "location:")) {
    t->location = trimmed(line.substr(9));
  }
  return size * count;
}

// "HTTP/1.1 401 Unauthorized\r\n" -> "Unauthorized"
std::string reasonFrom(const std::string& statusLine) {
  auto first = statusLine.find(' ');
  if (first == std::string::npos) return {};
  auto second = statusLine.find(' ', first + 1);
  if (second == std::string::npos) return {};
  return trimmed(statusLine.substr(second + 1));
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

HopAnswer sendHop(const HttpHop& hop) {
  HopAnswer answer;
  CURL* curl = threadHandle();
  if (!curl) {
    answer.failure = "http client could not be created";
    return answer;
  }
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.maxBody = hop.maxBody;
  transfer.sink = hop.sink;
  transfer.stopRequested = &hop.stopRequested;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : hop.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  headers = curl_slist_append(headers, "Expect:");

  const std::string url = hop.address.text();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  if (hop.method == "GET" && !hop.body) curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (hop.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline -
                                                                          std::chrono::steady_clock::now());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  if (hop.stopRequested) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
  answer.stopped = transfer.stopped;
  answer.sinkError = transfer.sinkError;
  if (rc != CURLE_OK && !(transfer.capped && rc == CURLE_WRITE_ERROR))
    answer.failure = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
  // Once the status line arrived the server has answered: a body cut short by the cap, a
  // broken connection or the time-out leaves what was read so far as the answer.
  // libcurl knows the status from the status line on; the answer counts only once its
  // headers are complete, as with WinHTTP.
  if (status == 0 || !transfer.headersComplete) return answer;
  answer.status = static_cast<int>(status);
  std::string reason = reasonFrom(transfer.statusLine);
  if (reason.empty()) reason = standardReasonPhrase(answer.status);
  answer.statusLine = std::to_string(answer.status) + " " + reason;
  answer.body = std::move(transfer.body);
  answer.location = std::move(transfer.location);
  return answer;
}

}  // namespace nimbrel::platform
