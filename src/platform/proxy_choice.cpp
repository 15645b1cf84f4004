/*
 * Decides from a set of variables whether a request goes straight to its server, through a named
 * http proxy or by the system's settings. chooseProxy asks noProxyMatches first, so an exempt host
 * goes direct even when the proxy variable is unusable. Otherwise the first non-empty proxy
 * variable goes to readProxyAddress, which splits it into credentials, host and port or returns an
 * error. The IPv6 parser serves both sides: it classifies hosts and ranges for the exemption list
 * and checks bracketed proxy hosts. Nothing is kept between calls.
 */
#include "platform/proxy_choice.h"

#include <array>
#include <cstdlib>

namespace nimbrel::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Strict dotted decimal: four parts and nothing after them, so "10.1" and "1.2.3.4." are refused.
// Fills the first four bytes of `out`, which may be partly written after a failure.
bool parseIpv4(const std::string& text, std::array<uint8_t, 16>& out) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    unsigned value = 0;
    size_t digits = 0;
    // Takes up to four digits so that the check below can refuse the fourth; `value` stays under
    // 10000 and cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
      ++digits;
    }
    if (value > 255 || digits > 3) return false;
    out[parts++] = static_cast<uint8_t>(value);
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/// Eight groups of hex, one "::" at most, an IPv4 tail allowed.
bool parseIpv6(const std::string& text, std::array<uint8_t, 16>& out) {
  std::array<uint16_t, 8> groups{};
  // `gap` is the number of groups read before "::", or -1 while none was seen.
  int count = 0, gap = -1;
  size_t i = 0;
  if (text.compare(0, 2, "::") == 0) {
    gap = 0;
    i = 2;
  }
  while (i < text.size()) {
    if (count == 8) return false;
    // An IPv4 tail takes the last two groups.
    const size_t colon = text.find(':', i);
    if (colon == std::string::npos && text.find('.', i) != std::string::npos) {
      std::array<uint8_t, 16> v4{};
      if (count > 6 || !parseIpv4(text.substr(i), v4)) return false;
      groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      i = text.size();
      break;
    }
    unsigned value = 0;
    size_t digits = 0;
    while (i < text.size() && hexDigit(text[i]) >= 0) {
      if (++digits > 4) return false;
      value = value * 16 + static_cast<unsigned>(hexDigit(text[i++]));
    }
    if (digits == 0) return false;
    groups[count++] = static_cast<uint16_t>(value);
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    if (i + 1 < text.size() && text[i + 1] == ':') {
      // With a second "::" the number of zero groups in each would be undetermined.
      if (gap >= 0) return false;
      gap = count;
      i += 2;
    } else {
      ++i;
      if (i == text.size()) return false;
    }
  }
  if (gap < 0 && count != 8) return false;
  // "::" has to stand for at least one group, so eight written groups leave no room for it.
  if (gap >= 0 && count == 8) return false;
  std::array<uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // The groups after the gap move to the end and zeros fill the middle: "fd00::1" gives gap 1
    // and count 2, so tail is 1, full[0] is fd00 and full[7] is 1.
    const int tail = count - gap;
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
  }
  for (int k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<uint8_t>(full[k] & 0xFF);
  }
  return true;
}

bool prefixMatches(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, unsigned bits) {
  for (unsigned k = 0; k < bits; ++k) {
    const unsigned byte = k / 8, shift = 7 - k % 8;
    if (((a[byte] >> shift) & 1) != ((b[byte] >> shift) & 1)) return false;
  }
  return true;
}

/// An entry against an IP address host (`v6` tells its family).
bool addressMatches(std::string entry, const std::string& host, bool v6) {
  unsigned bits = 0;
  bool ranged = false;
  if (const size_t slash = entry.find('/'); slash != std::string::npos) {
    const std::string count = entry.substr(slash + 1);
    // Three digits at most keep atoi in range; the limit for the family is checked after parsing.
    if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    bits = static_cast<unsigned>(std::atoi(count.c_str()));
    ranged = true;
    entry.resize(slash);
  }
  if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  // Without a range the two texts are compared, ignoring case; neither is parsed into an address.
  if (!ranged) return sameText(entry, host);
  std::array<uint8_t, 16> a{}, b{};
  // Both sides must parse in the host's family, so an IPv4 range does not match an IPv6 host.
  if (v6 ? !(parseIpv6(entry, a) && parseIpv6(host, b)) : !(parseIpv4(entry, a) && parseIpv4(host, b))) return false;
  if (bits > (v6 ? 128u : 32u)) return false;
  return prefixMatches(a, b, bits);
}

// An empty value counts as unset and the next name is tried. `which` keeps its former content when
// no name has a value.
std::string firstSet(const VariableReader& read, std::initializer_list<const char*> names, std::string& which) {
  for (const char* name : names) {
    std::string value = read(name);
    if (!value.empty()) {
      which = name;
      return value;
    }
  }
  return {};
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it stays as it is. Decoded text is not scanned again:
    // "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// "[http://][user[:password]@]host[:port][/...]" into `choice`.
Status readProxyAddress(const std::string& value, ProxyChoice& choice) {
  // The messages name the variable, so the caller sets `choice.variable` first. After an error
  // `choice` may be half filled.
  const std::string bad = choice.variable + " holds no proxy address WinHTTP can use";
  std::string rest = value;
  if (const size_t scheme = rest.find("://"); scheme != std::string::npos) {
    if (!sameText(rest.substr(0, scheme), "http"))
      return Error(choice.variable + " names a " + rest.substr(0, scheme) +
                   " proxy; WinHTTP speaks only to http proxies");
    rest = rest.substr(scheme + 3);
  }
  // The path is cut off before the search for "@", or an "@" inside it would be taken for the end
  // of the user info.
  if (const size_t end = rest.find_first_of("/?#"); end != std::string::npos) rest.resize(end);
  // The last "@" ends the user info and the first ":" splits it, so "u:p@s:s@host" gives user "u"
  // and password "p@s:s".
  if (const size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    const size_t colon = info.find(':');
    choice.user = percentDecoded(info.substr(0, colon));
    if (colon != std::string::npos) choice.password = percentDecoded(info.substr(colon + 1));
    rest = rest.substr(at + 1);
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return Error(bad);
    choice.host = rest.substr(1, close - 1);
    std::array<uint8_t, 16> ignored{};
    if (!parseIpv6(choice.host, ignored)) return Error(bad);
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error(bad);
      port = rest.substr(1);
    }
  } else {
    // An IPv6 address needs its brackets: "fd00::1" would split into host "fd00" and port ":1",
    // which the digit check refuses.
    const size_t colon = rest.find(':');
    choice.host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
  }
  // Host names as an address may hold them; nothing that would end the proxy list WinHTTP reads.
  if (choice.host.empty() || choice.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                           "0123456789.-_:") != std::string::npos)
    return Error(bad);
  for (char& c : choice.host) c = lower(c);
  choice.port = 1080;
  // An empty port, as in "host:", keeps the default.
  if (!port.empty()) {
    // The length limit comes before atol so that the number fits a long.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return Error(bad);
    const long n = std::atol(port.c_str());
    if (n < 1 || n > 65535) return Error(bad);
    choice.port = static_cast<uint16_t>(n);
  }
  return ok();
}

}  // namespace

std::string ProxyChoice::hostPort() const {
  // readProxyAddress lets a colon into the host only from brackets, so a colon marks an IPv6
  // literal: "::1" with port 8080 gives "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool noProxyMatches(const std::string& noProxy, const std::string& hostIn) {
  if (noProxy.empty()) return false;
  if (noProxy == "*") return true;
  std::string host = hostIn;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<uint8_t, 16> ignored{};
  // The kind of host selects the comparison for every entry: addresses go to addressMatches, names
  // to the domain rule.
  const bool v4 = parseIpv4(host, ignored);
  const bool v6 = !v4 && parseIpv6(host, ignored);
  if (!v4 && !v6 && !host.empty() && host.back() == '.') host.pop_back();
  size_t i = 0;
  while (i < noProxy.size()) {
    while (i < noProxy.size() && (noProxy[i] == ' ' || noProxy[i] == ',')) ++i;
    const size_t start = i;
    while (i < noProxy.size() && noProxy[i] != ' ' && noProxy[i] != ',') ++i;
    std::string entry = noProxy.substr(start, i - start);
    if (entry.empty()) continue;
    if (v4 || v6) {
      if (addressMatches(entry, host, v6)) return true;
      // An address gets no suffix match, or the entry "3.4" would cover 1.2.3.4.
      continue;
    }
    if (entry.back() == '.') entry.pop_back();
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    // A lone "." is empty by now; it names no domain.
    if (entry.empty()) continue;
    if (sameText(entry, host)) return true;
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        sameText(entry, host.substr(host.size() - entry.size())))
      return true;
  }
  return false;
}

Result<ProxyChoice> chooseProxy(const HttpAddress& target, const VariableReader& read) {
  ProxyChoice choice;
  std::string which;
  const std::string noProxy = firstSet(read, {"no_proxy", "NO_PROXY"}, which);
  if (noProxyMatches(noProxy, target.host)) {
    choice.kind = ProxyChoice::Kind::Direct;
    // A match needs a non-empty list, so `which` names the variable that held it.
    choice.variable = which;
    return choice;
  }
  std::string value = target.secure ? firstSet(read, {"https_proxy", "HTTPS_PROXY"}, which)
                                    : firstSet(read, {"http_proxy", "HTTP_PROXY"}, which);
  if (value.empty()) value = firstSet(read, {"all_proxy", "ALL_PROXY"}, which);
  // Kind stays System and `variable` empty, even if an exemption list was read and did not match.
  if (value.empty()) return choice;
  choice.kind = ProxyChoice::Kind::Named;
  choice.variable = which;
  if (auto parsed = readProxyAddress(value, choice); !parsed.ok()) return parsed.error();
  return choice;
}

}  // namespace nimbrel::platform
