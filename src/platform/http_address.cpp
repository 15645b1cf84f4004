/*
 * Takes http and https addresses apart into scheme, host, port and target, and resolves redirects
 * against the address they came from. Parsing refuses ambiguous characters in the whole text
 * first, then cuts it from left to right and puts each part into one normal form. A redirect is
 * first completed to a full address and then goes through the same parser, so it meets the same
 * rules as an address given directly; a step down from https to http is refused last.
 */
#include "platform/http_address.h"

namespace nimbrel::platform {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

/// Characters that readers disagree on anywhere in an address.
const char* ambiguity(const std::string& text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "control character";
    if (c == ' ') return "blank";
    if (c == '\\') return "backslash";
    if (u >= 0x80) return "non-ASCII character";
  }
  return nullptr;
}

Error refused(const std::string& why) { return Error("unsafe address: " + why); }

}  // namespace

std::string HttpAddress::text() const {
  std::string out = secure ? "https://" : "http://";
  // The host is kept without brackets; a colon in it can only mean IPv6, which needs them back
  // before a port can follow.
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (secure ? 443 : 80)) out += ":" + std::to_string(port);
  return out + target;
}

// A plain comparison is enough because parsing lowers the host and fills in the default port:
// https without a port equals https with 443.
bool HttpAddress::sameOrigin(const HttpAddress& other) const {
  return secure == other.secure && host == other.host && port == other.port;
}

Result<HttpAddress> parseHttpAddress(const std::string& text) {
  if (const char* what = ambiguity(text)) return refused(std::string(what) + " in address");
  HttpAddress a;
  const size_t sep = text.find("://");
  if (sep == std::string::npos) return refused("no http or https scheme");
  const std::string scheme = lowered(text.substr(0, sep));
  if (scheme != "http" && scheme != "https") return refused("no http or https scheme");
  a.secure = scheme == "https";

  const size_t start = sep + 3;
  // The authority ends at the first of these, so an '@' in a path or query is not taken for a user
  // name.
  const size_t end = text.find_first_of("/?#", start);
  const std::string authority = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return refused("user name in address");
  if (authority.find('%') != std::string::npos) return refused("escaped character in host");

  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) return refused("missing ']' in host");
    host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return refused("stray text after host");
    if (!after.empty()) port = after.substr(1);
    if (host.find(':') == std::string::npos) return refused("bad IPv6 host");
    for (char c : host)
      if (!isAsciiAlnum(c) && c != ':' && c != '.') return refused("bad IPv6 host");
  } else {
    // Cut at the first colon: a second one lands in the port, as in "a:1:2", and is refused there
    // as a non-digit.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    for (char c : host)
      if (!isAsciiAlnum(c) && c != '-' && c != '.' && c != '_') return refused("bad character in host");
  }
  if (host.empty()) return refused("no host");
  a.host = lowered(host);

  a.port = a.secure ? 443 : 80;
  // A colon with nothing after it keeps the default port.
  if (!port.empty()) {
    unsigned long n = 0;
    for (char c : port) {
      // At most five digits, so n cannot pass 99999 and cannot overflow before the range check.
      if (c < '0' || c > '9' || port.size() > 5) return refused("bad port");
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0 || n > 65535) return refused("bad port");
    a.port = static_cast<uint16_t>(n);
  }

  std::string target = end == std::string::npos ? std::string() : text.substr(end);
  // The fragment is dropped: "/a?b#c" becomes "/a?b".
  target = target.substr(0, target.find('#'));
  // A target always starts with a slash, "?b" becoming "/?b"; resolving a relative redirect relies
  // on finding one.
  if (target.empty() || target[0] != '/') target.insert(0, "/");
  a.target = target;
  return a;
}

namespace {

Result<HttpAddress> resolve(const HttpAddress& from, const std::string& location) {
  if (location.empty()) return refused("empty redirect");
  const size_t colon = location.find(':');
  const size_t firstSlash = location.find_first_of("/?#");
  // A colon counts as the end of a scheme only before any '/', '?' or '#', so "/a:b" stays a path.
  if (colon != std::string::npos && colon < firstSlash) return parseHttpAddress(location);  // has a scheme
  const std::string origin = (from.secure ? "https://" : "http://") +
                             (from.host.find(':') != std::string::npos ? "[" + from.host + "]" : from.host) + ":" +
                             std::to_string(from.port);
  // Must be tested before the single slash, which would match too and take the new host for a
  // path.
  if (location.rfind("//", 0) == 0) return parseHttpAddress((from.secure ? "https:" : "http:") + location);
  if (location[0] == '/') return parseHttpAddress(origin + location);
  const std::string path = from.target.substr(0, from.target.find('?'));
  if (location[0] == '?') return parseHttpAddress(origin + path + location);
  // Replaces what follows the last slash of the path: from "/a/b?x=1", "c" leads to "/a/c".
  return parseHttpAddress(origin + path.substr(0, path.rfind('/') + 1) + location);
}

}  // namespace

Result<HttpAddress> resolveRedirect(const HttpAddress& from, const std::string& location) {
  auto to = resolve(from, location);
  // The bearer token may be gone by then, but the answer would still travel in the clear.
  if (to.ok() && from.secure && !to.value.secure) return refused("redirect from https to http");
  return to;
}

}  // namespace nimbrel::platform
