/*
 * Resolves names, classifies numeric addresses and probes TCP ports with POSIX sockets.
 * resolveHost and tcpConnect both go through lookup, whose result list AddrInfo frees on every
 * return path. tcpConnect fixes one deadline before the lookup and hands it to connectOne for each
 * address in turn, so a slow address uses up the time of those after it.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_posix.h"
#include "platform/network.h"

namespace nimbrel::platform {
namespace {

struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) ::freeaddrinfo(list);
  }
};

bool lookup(const std::string& host, const char* port, AddrInfo& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  return ::getaddrinfo(host.c_str(), port, &hints, &out.list) == 0;
}

// One non-blocking connect, waited for until `deadline`.
bool connectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  UniqueFd s(::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol));
  if (!s.valid()) return false;
  if (::connect(s.get(), ai.ai_addr, ai.ai_addrlen) == 0) return true;
  // EINPROGRESS means the attempt goes on in the background; another error ends this address at
  // once.
  if (errno != EINPROGRESS) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{s.get(), POLLOUT, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    // After a signal the remaining time is worked out afresh, so interruptions do not extend the
    // deadline.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // Readiness only says that the attempt is over. SO_ERROR tells how: 0 for connected, or a code
    // such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
    return err == 0;
  }
}

}  // namespace

std::vector<std::string> resolveHost(const std::string& host) {
  std::vector<std::string> out;
  AddrInfo ai;
  if (host.empty() || !lookup(host, nullptr, ai)) return out;
  for (addrinfo* p = ai.list; p; p = p->ai_next) {
    char text[NI_MAXHOST];
    // An address that cannot be written as numbers is left out; the others are still returned.
    if (::getnameinfo(p->ai_addr, p->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
      out.emplace_back(text);
  }
  return out;
}

IpFamily ipFamily(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return IpFamily::V4;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_V4MAPPED(&v6) ? IpFamily::V4 : IpFamily::V6;
  return IpFamily::None;
}

bool tcpConnect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  AddrInfo ai;
  if (host.empty() || port.empty() || !lookup(host, port.c_str(), ai)) return false;
  for (addrinfo* p = ai.list; p; p = p->ai_next) {
    // The deadline does not cut the lookup short, so it may have passed before the first address
    // is tried.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (connectOne(*p, deadline)) return true;
  }
  return false;
}

}  // namespace nimbrel::platform
