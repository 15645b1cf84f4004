#pragma once
// The parts of an absolute address that the agent needs: scheme, host and port.
#include <string>

#include "base/status.h"

namespace nimbrel {

struct Url {
  std::string scheme;     ///< lower case; empty when the text has none
  std::string host;       ///< as written, with port and brackets ("[::1]:8080")
  std::string hostname;   ///< without port and brackets
  std::string port;       ///< empty when none is given
  bool userInfo = false;  ///< an "@" in the authority: "user@host" names another host to some readers
};

/// Fails on text that cannot be an address (bad scheme, stray characters in the host, a port
/// that is not a number) and on text that readers take differently: control characters,
/// blanks or backslashes anywhere, escaped bytes ("%31") in the host. "server.example"
/// parses, with an empty host.
Result<Url> parseUrl(const std::string& text);

}  // namespace nimbrel
