#pragma once
// The one reading of an http(s) address that the transports and the redirect follower share.
// Text that another reader could take differently (user info, backslashes, blanks, control
// characters, escaped or non-ASCII host bytes) is refused, so the host that was checked is
// the host that is reached.
#include <cstdint>
#include <string>

#include "base/status.h"

namespace nimbrel::platform {

struct HttpAddress {
  bool secure = false;  ///< https
  std::string host;     ///< lower case; an IPv6 literal without its brackets
  uint16_t port = 0;    ///< as given, else 80 or 443
  std::string target;   ///< path and query, beginning with "/"; the fragment is dropped

  /// The address written out the one way both transports read alike.
  std::string text() const;
  /// Same scheme, host and port: the only peer that may see the server's credentials.
  bool sameOrigin(const HttpAddress& other) const;
};

/// Fails with a lower-case reason on anything but a plain http or https address.
Result<HttpAddress> parseHttpAddress(const std::string& text);

/// A redirect's Location (absolute, "//host/...", "/path" or relative) taken against the
/// address that answered with it; held to the same rules. A redirect from https to http is
/// refused.
Result<HttpAddress> resolveRedirect(const HttpAddress& from, const std::string& location);

}  // namespace nimbrel::platform
