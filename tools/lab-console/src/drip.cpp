#include "drip.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace lab {
namespace {

bool endpoint_is(const sockaddr_in& a, const std::string& ip, int port) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return ip == text && ntohs(a.sin_port) == port;
}

/// httplib hands a handler no socket: the connection is the descriptor of this process
/// whose two ends are the request's remote and local address.
int connection_socket(const httplib::Request& req) {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int found = -1;
  while (dirent* e = readdir(fds)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_in peer{}, self{};
    socklen_t n = sizeof peer, m = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0 || peer.sin_family != AF_INET) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &m) != 0) continue;
    if (endpoint_is(peer, req.remote_addr, req.remote_port) && endpoint_is(self, req.local_addr, req.local_port)) {
      found = fd;
      break;
    }
  }
  closedir(fds);
  return found;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool drip_answer(Console& console, const httplib::Request& req, const std::string& answer, std::size_t from,
                 std::chrono::milliseconds interval) {
  const int fd = connection_socket(req);
  if (fd < 0) return false;
  bool ok = send_all(fd, answer.data(), std::min(from, answer.size()));
  for (std::size_t i = from; ok && i < answer.size(); ++i)
    ok = console.pause_ms(interval.count()) && send_all(fd, answer.data() + i, 1);
  // httplib closes the descriptor itself; its own answer then finds the line shut.
  shutdown(fd, SHUT_RDWR);
  return ok;
}

}  // namespace lab
