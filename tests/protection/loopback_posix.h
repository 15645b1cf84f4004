#pragma once
// Loopback sockets for tests: a port that accepts connections, a port that refuses them, and
// a one-answer HTTP server. Everything binds to 127.0.0.1 only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace nimbrel::testing {

/// Listens on 127.0.0.1 with a free port; connections complete through the backlog.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// "127.0.0.1:PORT" where nothing listens: a port that was free a moment ago.
inline std::string refusingLoopbackAddress() {
  LoopbackListener l;
  std::string address = l.address();
  l.close();
  return address;
}

/// Answers one HTTP request with a fixed status and JSON body and keeps the request text.
class OneAnswerHttpServer {
 public:
  OneAnswerHttpServer(int status, std::string body) {
    thread_ = std::thread([this, status, body = std::move(body)] {
      int c = ::accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request_.append(buf, static_cast<size_t>(n));
      }
      std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
      [[maybe_unused]] ssize_t w = ::write(c, answer.data(), answer.size());
      ::close(c);
    });
  }
  ~OneAnswerHttpServer() {
    ::shutdown(listener_.fd(), SHUT_RDWR);  // ends a pending accept when no request came
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  /// The request line and headers; read only after the exchange finished.
  const std::string& request() const { return request_; }

 private:
  LoopbackListener listener_;
  std::string request_;
  std::thread thread_;
};

}  // namespace nimbrel::testing
