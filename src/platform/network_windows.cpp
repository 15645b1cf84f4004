// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>

#include "platform/network.h"
#include "platform/wide_windows.h"

namespace nimbrel::platform {
namespace {

// Winsock refuses every call until WSAStartup ran once in the process; it is never undone
// because the process may use sockets until it ends.
void startWinsock() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until WSAStartup has returned, so none
  // goes on too early.
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

struct AddrInfo {
  ADDRINFOW* list = nullptr;
  ~AddrInfo() {
    if (list) FreeAddrInfoW(list);
  }
};

struct Socket {
  SOCKET s = INVALID_SOCKET;
  // Closes the socket on every way out of connectOne, success included: the probe keeps no
  // connection.
  ~Socket() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

// Starts Winsock itself, so resolveHost and tcpConnect need not; the sockets connectOne opens rely
// on this having run first.
bool lookup(const std::string& host, const std::string& port, AddrInfo& out) {
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  std::wstring whost = widen(host);
  std::wstring wport = widen(port);
  // An empty port is passed as null, which asks for addresses alone, as resolveHost does.
  return GetAddrInfoW(whost.c_str(), port.empty() ? nullptr : wport.c_str(), &hints, &out.list) == 0;
}

bool connectOne(const ADDRINFOW& ai, std::chrono::steady_clock::time_point deadline) {
  Socket sock;
  sock.s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (sock.s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  if (ioctlsocket(sock.s, FIONBIO, &nonBlocking) != 0) return false;
  if (connect(sock.s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) == 0) return true;
  // On a non-blocking socket WSAEWOULDBLOCK means that the connect is under way; other errors are
  // final for this address.
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  // select, not WSAPoll: WSAPoll does not report a refused connect on older Windows versions.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock.s, &writable);
  FD_SET(sock.s, &failed);
  timeval tv;
  // timeval wants whole seconds and the rest in microseconds: 2500000 left becomes 2 and 500000.
  tv.tv_sec = static_cast<long>(left.count() / 1000000);
  tv.tv_usec = static_cast<long>(left.count() % 1000000);
  // Winsock ignores the first argument. 0 is the time-out and a negative result an error; both
  // count as not connected.
  if (select(0, nullptr, &writable, &failed, &tv) <= 0) return false;
  // Winsock reports a failed connect in the except set, not the writable one; without that set a
  // refusal would last until the time-out.
  if (FD_ISSET(sock.s, &failed)) return false;
  int err = 0;
  int len = sizeof err;
  if (getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return false;
  return err == 0;
}

}  // namespace

std::vector<std::string> resolveHost(const std::string& host) {
  std::vector<std::string> out;
  AddrInfo ai;
  if (host.empty() || !lookup(host, "", ai)) return out;
  for (ADDRINFOW* p = ai.list; p; p = p->ai_next) {
    wchar_t text[NI_MAXHOST];
    if (GetNameInfoW(p->ai_addr, static_cast<socklen_t>(p->ai_addrlen), text, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST) ==
        0)
      out.push_back(narrow(text));
  }
  return out;
}

IpFamily ipFamily(const std::string& address) {
  // InetPtonW needs Winsock running too, and this may be the first call into it.
  startWinsock();
  std::wstring w = widen(address);
  IN_ADDR v4{};
  if (InetPtonW(AF_INET, w.c_str(), &v4) == 1) return IpFamily::V4;
  IN6_ADDR v6{};
  if (InetPtonW(AF_INET6, w.c_str(), &v6) != 1) return IpFamily::None;
  // The mapped form is ten zero bytes, two of 0xff, then the IPv4 address. 2001:db8::1 leaves the
  // loop at its first byte; ::1 passes the loop but has 0 at b[10], so both are V6.
  const unsigned char* b = v6.s6_addr;
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return IpFamily::V6;
  }
  return (b[10] == 0xff && b[11] == 0xff) ? IpFamily::V4 : IpFamily::V6;
}

bool tcpConnect(const std::string& host, const std::string& port, std::chrono::milliseconds timeout) {
  // Taken before the lookup, so the time spent resolving counts against the caller's limit.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  AddrInfo ai;
  if (host.empty() || port.empty() || !lookup(host, port, ai)) return false;
  for (ADDRINFOW* p = ai.list; p; p = p->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (connectOne(*p, deadline)) return true;
  }
  return false;
}

}  // namespace nimbrel::platform
