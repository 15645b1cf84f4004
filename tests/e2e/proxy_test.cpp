// The program behind a proxy named by the environment: through a CONNECT-capable proxy on
// loopback that records every request it passes on. The same table holds for the Linux
// program (libcurl reads the variables) and for nimbrel-agent.exe under Wine (WinHTTP, with
// the variables applied by the agent itself).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "foundation/config.h"
#include "support/agent_process.h"
#include "support/lab_console.h"

namespace nimbrel::e2e {
namespace {

constexpr int kPollMillis = 100;

/// Connects to 127.0.0.1:`port`; -1 on failure.
int connectLoopback(int port) {
  if (port <= 0 || port > 65535) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/// The port after one of the loopback `prefixes` at the start of `target`; 0 for any other host.
int portAfter(const std::string& target, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (target.rfind(prefix, 0) == 0) return std::atoi(target.c_str() + std::string(prefix).size());
  return 0;
}

bool sendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

/// A proxy on 127.0.0.1 that takes CONNECT (a tunnel) and absolute-form requests (passed on in
/// origin form with "Connection: close", so each request is seen), to loopback ports only,
/// and records each request line.
class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(listener_, 16) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RecordingProxy() {
    done_ = true;
    acceptor_.join();
    for (auto& t : connections_) t.join();
    close(listener_);
  }
  int port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> held(lock_);
    return lines_;
  }

 private:
  void acceptLoop() {
    while (!done_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, kPollMillis) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !done_) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, kPollMillis) <= 0) continue;
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = head.find("\r\n\r\n");
    const size_t lineEnd = head.find("\r\n");
    if (end == std::string::npos) return (void)close(client);
    const std::string line = head.substr(0, lineEnd);
    {
      std::lock_guard<std::mutex> held(lock_);
      lines_.push_back(line);
    }
    const size_t space = line.find(' '), space2 = line.rfind(' ');
    const std::string method = line.substr(0, space), target = line.substr(space + 1, space2 - space - 1);
    int upstream = -1;
    std::string forward;
    if (method == "CONNECT") {
      upstream = connectLoopback(portAfter(target, {"127.0.0.1:", "localhost:"}));
      if (upstream < 0)
        return (void)(sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"), close(client));
      sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
      forward = head.substr(end + 4);
    } else {
      upstream = connectLoopback(portAfter(target, {"http://127.0.0.1:", "http://localhost:"}));
      if (upstream < 0)
        return (void)(sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"), close(client));
      const size_t path = target.find('/', std::string("http://").size());
      std::string headers;
      // Every header but the connection ones, which this proxy decides.
      size_t at = lineEnd + 2;
      while (at < end) {
        const size_t next = head.find("\r\n", at);
        const std::string h = head.substr(at, next - at);
        std::string name = h.substr(0, h.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "connection" && name != "proxy-connection" && name != "keep-alive") headers += h + "\r\n";
        at = next + 2;
      }
      forward = method + " " + (path == std::string::npos ? "/" : target.substr(path)) + line.substr(space2) + "\r\n" +
                headers + "Connection: close\r\n\r\n" + head.substr(end + 4);
    }
    if (sendAll(upstream, forward)) pump(client, upstream);
    close(upstream);
    close(client);
  }

  /// Bytes both ways until either side closes.
  void pump(int a, int b) {
    char buffer[16384];
    while (!done_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, kPollMillis) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !sendAll(p[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) return;
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // only the acceptor adds; joined after it ends
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class Proxied : public ::testing::Test {
 protected:
  LabConsole lab;
  RecordingProxy proxy;
};

TEST_F(Proxied, TheVariablesDecideWhatPassesThroughTheProxy) {
  ASSERT_NE(proxy.port(), 0);
  // The console by name and the proxy by address: Wine's WinHTTP takes a proxy on the server's
  // own host name for no proxy at all (it compares names, not ports).
  const std::string labPort = lab.url().substr(lab.url().rfind(':') + 1);
  const std::string console = "http://localhost:" + labPort;
  const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string server;
    bool enrolled;
    std::string firstLine;  // empty: nothing may pass through the proxy
  };
  const std::vector<Case> cases = {
      {"unset: straight to the console", {}, console, true, ""},
      {"http_proxy carries the http exchanges",
       {{"http_proxy", proxyAddress}},
       console,
       true,
       "POST " + console + "/api/v1/agent/enroll HTTP/1.1"},
      {"NO_PROXY naming the console wins over http_proxy",
       {{"http_proxy", proxyAddress}, {"NO_PROXY", "localhost"}},
       console,
       true,
       ""},
      // The console speaks no TLS, so the exchange fails after the tunnel: what counts is that
      // the tunnel was asked of the proxy.
      {"HTTPS_PROXY tunnels https with CONNECT",
       {{"HTTPS_PROXY", proxyAddress}},
       "https://localhost:" + labPort,
       false,
       "CONNECT localhost:" + labPort + " HTTP/1.1"},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    testing::AgentSandbox home;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      home.agentEnv[name] = "";
    for (const auto& [name, value] : c.variables) home.agentEnv[name] = value;
    Finished r = runAgent(home, {"enroll", "--server", c.server, "--code", lab.newCode()});
    EXPECT_EQ(r.status == 0, c.enrolled) << c.name << ": " << r.err;
    const std::vector<std::string> lines = proxy.lines();
    const std::vector<std::string> passed(lines.begin() + static_cast<long>(seen), lines.end());
    seen = lines.size();
    if (c.firstLine.empty()) {
      EXPECT_TRUE(passed.empty()) << c.name << ": " << (passed.empty() ? "" : passed[0]);
    } else {
      ASSERT_FALSE(passed.empty()) << c.name;
      EXPECT_EQ(passed[0], c.firstLine) << c.name;
    }
  }
}

}  // namespace
}  // namespace nimbrel::e2e
