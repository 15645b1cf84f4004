/*
 * Takes the place of the process's server interface for as long as the object lives, records each
 * call and answers it from rules the test adds. The answer methods both end in respond(), which
 * stores a handler; call() picks one by method and path and decodes its reply. A mutex guards the
 * rules and the recorded calls, so calls may come from other threads.
 */
#include "support/server_recorder.h"

namespace nimbrel::testing {

// The current interface is remembered before this one replaces it; the destructor puts it back, so
// nested recorders must end in reverse order.
ServerRecorder::ServerRecorder() : previous_(&serverApi()) { setServerApiForTesting(this); }

ServerRecorder::~ServerRecorder() { setServerApiForTesting(previous_); }

ServerRecorder& ServerRecorder::answer(const std::string& method, const std::string& path, const Json& json,
                                       int httpStatus) {
  return answerText(method, path, dumpCompact(json), httpStatus);
}

ServerRecorder& ServerRecorder::answerText(const std::string& method, const std::string& path, const std::string& body,
                                           int httpStatus) {
  return respond(method, path, [httpStatus, body](const Exchange&) { return Reply{httpStatus, body}; });
}

ServerRecorder& ServerRecorder::respond(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back({method, path, std::move(handler)});
  return *this;
}

CallResult ServerRecorder::call(const Config&, const std::string& method, const std::string& path,
                                const std::optional<Json>& body, Json* answer, bool sign,
                                const platform::StopRequested& stop) {
  Exchange exchange{method, path, body, sign};
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.push_back(exchange);
    // Searched from the newest rule back, so a later answer for the same method and path replaces
    // an earlier one.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->method == method && it->path == path) {
        handler = it->handler;
        break;
      }
    }
  }
  CallResult result;
  // Checked after recording, so a stopped call still appears in exchanges().
  if (stop && stop()) {
    result.status = Error(method + " " + path + ": stopped", ErrorKind::Stopped);
    return result;
  }
  // The handler is a copy and runs without the lock, so it may itself call exchanges() or add
  // rules. A call without a rule gets status 0, which stands for no answer.
  const Reply reply = handler ? handler(exchange) : Reply{0, ""};
  if (reply.httpStatus == 0) {
    result.status = Error("no answer from the server");
    return result;
  }
  return decodeAnswer(reply.httpStatus, "HTTP " + std::to_string(reply.httpStatus), reply.body, answer);
}

bool ServerRecorder::verify(const Config& config, const std::string& message, const std::string& signature) {
  return previous_->verify(config, message, signature);
}

std::vector<ServerRecorder::Exchange> ServerRecorder::exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

std::vector<Json> ServerRecorder::bodies(const std::string& method, const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Json> out;
  for (const auto& e : exchanges_) {
    // A call without a body adds an empty Json, so the list keeps one entry per matching call.
    if (e.method == method && e.path == path) out.push_back(e.body.value_or(Json()));
  }
  return out;
}

}  // namespace nimbrel::testing
