/*
 * Takes an address apart by hand, from left to right, and refuses text that could be read in more
 * than one way. The whole text is checked for forbidden characters first; then the scheme, the
 * user part, the host and the port are cut off in turn. Path, query and fragment are not kept.
 */
#include "foundation/url.h"

#include <cctype>

namespace nimbrel {
namespace {

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

Error invalid(const std::string& text, const std::string& why) { return Error("parse \"" + text + "\": " + why); }

}  // namespace

Result<Url> parseUrl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return invalid(text, "invalid control character in URL");
    // WinHTTP reads a backslash as a slash, so "http://evil\@127.0.0.1" would reach "evil".
    if (c == '\\') return invalid(text, "invalid character \"\\\\\" in URL");
    if (c == ' ') return invalid(text, "invalid character \" \" in URL");
  }
  Url url;
  std::string rest = text;
  // A scheme is letters first, then letters, digits, "+", "-", "." up to a colon.
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    bool isScheme = colon > 0;
    for (size_t i = 0; i < colon && isScheme; ++i) isScheme = isSchemeChar(rest[i], i == 0);
    if (colon == 0) return invalid(text, "missing protocol scheme");
    if (isScheme) {
      for (size_t i = 0; i < colon; ++i)
        url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i]))));
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.rfind("//", 0) != 0) return url;  // no authority: no host
  rest = rest.substr(2);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" counts, so "a@b@host" leaves "host". The user part is dropped before the search
  // for "%", which therefore concerns only the host and port.
  auto at = authority.rfind('@');
  if (at != std::string::npos) {
    url.userInfo = true;
    authority = authority.substr(at + 1);
  }
  if (auto pct = authority.find('%'); pct != std::string::npos)
    return invalid(text, "invalid URL escape \"" + authority.substr(pct, 3) + "\" in host");
  url.host = authority;
  std::string hostPart = authority;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return invalid(text, "missing ']' in host");
    // For "[::1]:8080" `close` is 4: the hostname becomes "::1", `after` is ":8080" and the port
    // "8080". The colons inside the brackets are never taken for the port's.
    url.hostname = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return invalid(text, "invalid port \"" + after + "\" after host");
      url.port = after.substr(1);
    }
  } else {
    auto portColon = authority.rfind(':');
    if (portColon != std::string::npos) {
      url.port = authority.substr(portColon + 1);
      url.hostname = authority.substr(0, portColon);
    } else {
      url.hostname = authority;
    }
    for (char c : url.hostname) {
      if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' || c == '\\' || c == '^' ||
          c == '`')
        return invalid(text, "invalid character \"" + std::string(1, c) + "\" in host name");
    }
  }
  // An empty port passes, as in "host:". The port stays text and is checked for digits only, not
  // for its range.
  for (char c : url.port) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return invalid(text, "invalid port \":" + url.port + "\" after host");
  }
  return url;
}

}  // namespace nimbrel
