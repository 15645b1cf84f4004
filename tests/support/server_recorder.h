#pragma once
// The server answered in-process: while a ServerRecorder lives, every call to the server is
// recorded and answered from a table, and the answer goes through the agent's own decoding
// (decodeAnswer), so the heartbeat's and the commands' decisions are tested without a server
// process. Signatures are checked as the agent checks them, against the config's server key
// (support/server_keys.h signs as the server).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/api_client.h"

namespace nimbrel::testing {

class ServerRecorder final : public ServerApi {
 public:
  /// One call as the agent made it.
  struct Exchange {
    std::string method, path;
    std::optional<Json> body;
    bool signedRequest = false;
  };
  /// An answer: the HTTP status and the body as the server sends it; status 0 is no answer.
  struct Reply {
    int httpStatus = 200;
    std::string body = "{}";
  };
  using Handler = std::function<Reply(const Exchange&)>;

  /// Installs itself as the process-wide server; the destructor puts the previous one back.
  ServerRecorder();
  ~ServerRecorder() override;
  ServerRecorder(const ServerRecorder&) = delete;
  ServerRecorder& operator=(const ServerRecorder&) = delete;

  /// `method` `path` (as call() is given it, without "/api/v1") answers `json` with `httpStatus`.
  /// The newest answer for a call wins. A call without any answer gets no answer at all
  /// ("no answer from the server"), as when the server is down.
  ServerRecorder& answer(const std::string& method, const std::string& path, const Json& json, int httpStatus = 200);
  /// The same with a body that need not be JSON.
  ServerRecorder& answerText(const std::string& method, const std::string& path, const std::string& body,
                             int httpStatus);
  ServerRecorder& respond(const std::string& method, const std::string& path, Handler handler);

  /// Every call so far, in order.
  std::vector<Exchange> exchanges() const;
  /// The bodies of every call of `method` `path`.
  std::vector<Json> bodies(const std::string& method, const std::string& path) const;

  CallResult call(const Config& config, const std::string& method, const std::string& path,
                  const std::optional<Json>& body, Json* answer, bool sign,
                  const platform::StopRequested& stop) override;
  bool verify(const Config& config, const std::string& message, const std::string& signature) override;

 private:
  struct Rule {
    std::string method, path;
    Handler handler;
  };

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Exchange> exchanges_;
  ServerApi* previous_;
};

}  // namespace nimbrel::testing
