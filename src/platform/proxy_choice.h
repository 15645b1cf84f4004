#pragma once
// Which proxy an exchange goes through, from the variables libcurl reads: the Windows build
// follows them as the Linux build (libcurl) does, and falls back to the system's WinHTTP
// settings only when none of them names a proxy. Kept apart from WinHTTP so the decision can
// be tested on its own.
#include <cstdint>
#include <functional>
#include <string>

#include "base/status.h"
#include "platform/http_address.h"

namespace nimbrel::platform {

struct ProxyChoice {
  enum class Kind {
    System,  ///< no variable names a proxy: the system's settings decide
    Direct,  ///< NO_PROXY names the host: straight to the server
    Named,   ///< through `host`:`port`
  };
  Kind kind = Kind::System;
  std::string host;  ///< an IPv6 literal without brackets
  uint16_t port = 0;
  std::string user, password;  ///< from the proxy address's user info, decoded
  std::string variable;        ///< the variable that decided (for messages and tests)

  /// "host:port" as WinHTTP takes it (an IPv6 literal in brackets).
  std::string hostPort() const;
};

/// Reads one variable; empty when unset. On Windows names are case-insensitive by nature.
using VariableReader = std::function<std::string(const std::string& name)>;

/// The choice for `target`, in libcurl's order: no_proxy (else NO_PROXY) naming the host
/// means Direct; then http_proxy for http, https_proxy (else HTTPS_PROXY) for https, then
/// all_proxy (else ALL_PROXY). An address without a scheme is an http proxy, without a port
/// it is port 1080 (libcurl's default). A proxy the transport cannot use (socks, https
/// scheme) or cannot read is an error: the exchange fails rather than silently bypass it.
Result<ProxyChoice> chooseProxy(const HttpAddress& target, const VariableReader& read);

/// libcurl's NO_PROXY rule: "*" alone matches every host; otherwise entries separated by
/// commas or blanks; a host name matches an entry equal to it or to one of its parent domains
/// (a leading "." on the entry is ignored), case-insensitively; an IP address matches an
/// entry equal to it or a CIDR range ("10.0.0.0/8", "fd00::/8") holding it.
bool noProxyMatches(const std::string& noProxy, const std::string& host);

}  // namespace nimbrel::platform
