#include "protection/hosts_file.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/files.h"
#include "protection/dns_flush.h"
#include "protection/domain_pattern.h"

namespace nimbrel {
namespace {

constexpr std::string_view kEntryPrefix = "0.0.0.0 ";
constexpr std::string_view kWwwEntryPrefix = "0.0.0.0 www.";
constexpr std::string_view kBeginMarker = kBlockBeginMarker;
constexpr std::string_view kEndMarker = kBlockEndMarker;

// White space beyond ASCII, as UTF-8: NEL, no-break space, ogham space mark, the spaces
// U+2000 to U+200A, line and paragraph separators, narrow no-break space, medium mathematical
// space and ideographic space. Lists copied from other systems carry these at their ends.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t spaceAtFront(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s.front());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (std::string_view w : kWideSpaces) {
    if (startsWith(s, w)) return w.size();
  }
  return 0;
}

size_t spaceAtBack(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s.back());
  if (c < 0x80) return isAsciiSpace(c) ? 1 : 0;
  for (std::string_view w : kWideSpaces) {
    if (endsWith(s, w)) return w.size();
  }
  return 0;
}

std::string_view trimUnicodeSpace(std::string_view s) {
  while (size_t n = spaceAtFront(s)) s.remove_prefix(n);
  while (size_t n = spaceAtBack(s)) s.remove_suffix(n);
  return s;
}

// Appends `s` in lower case. Of all non-ASCII characters only the Kelvin sign and the capital
// I with dot above lower-case to ASCII letters (k and i); every other one stays non-ASCII and
// can never pass the domain pattern, so the name is rejected (false) as soon as one appears.
bool appendLowerAscii(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
    } else if (s.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out.push_back('k');
      i += 2;
    } else if (s.compare(i, 2, "\xC4\xB0") == 0) {
      out.push_back('i');
      i += 1;
    } else {
      return false;
    }
  }
  return true;
}

// Taken domains are remembered as places in the growing line buffer, so a domain's text is
// stored once and a buffer that moves while growing does not invalidate the set.
struct Place {
  size_t offset;
  size_t length;
};
struct PlaceHash {
  const std::string* buffer;
  size_t operator()(const Place& p) const {
    return std::hash<std::string_view>()(std::string_view(buffer->data() + p.offset, p.length));
  }
};
struct PlaceEqual {
  const std::string* buffer;
  bool operator()(const Place& a, const Place& b) const {
    return std::string_view(buffer->data() + a.offset, a.length) == std::string_view(buffer->data() + b.offset, b.length);
  }
};

void ensureRoom(std::string& s, size_t more) {
  if (s.capacity() - s.size() < more) s.reserve(std::max(s.capacity() * 2, s.size() + more));
}

size_t countNewlines(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Appends with every LF written as CR LF when `crlf` is set.
void appendStyled(std::string& out, std::string_view s, bool crlf) {
  if (!crlf) {
    out.append(s);
    return;
  }
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(s.substr(start));
      return;
    }
    out.append(s.substr(start, nl - start));
    out.append("\r\n");
    start = nl + 1;
  }
}

std::string withoutCarriageReturnLineFeeds(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t start = 0;
  for (;;) {
    size_t pos = s.find("\r\n", start);
    if (pos == std::string_view::npos) {
      out.append(s.substr(start));
      return out;
    }
    out.append(s.substr(start, pos - start));
    out.push_back('\n');
    start = pos + 2;
  }
}

std::string_view trimLineFeedsRight(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

std::string_view trimLineFeedsLeft(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

}  // namespace

std::string serverHostName(const std::string& server) {
  auto url = parseUrl(server);
  if (!url.ok()) return {};
  return toLower(url.value.hostname);
}

BlockEntries buildBlockEntries(const std::vector<std::string>& domains, std::string_view serverHost) {
  BlockEntries entries;
  std::string& out = entries.lines;

  // Room for the lines of as many domains as the limit can take, each with its www line.
  const size_t mostTaken = std::min(domains.size(), kMaxEntryLines / 2 + 1);
  size_t estimate = 0;
  for (size_t i = 0; i < mostTaken; ++i) estimate += 2 * domains[i].size() + kEntryPrefix.size() + kWwwEntryPrefix.size() + 2;
  out.reserve(estimate);

  std::unordered_set<Place, PlaceHash, PlaceEqual> taken(mostTaken * 2 + 1, PlaceHash{&out}, PlaceEqual{&out});
  for (const std::string& raw : domains) {
    if (entries.lineCount > kMaxEntryLines) break;  // every later domain is skipped as well
    std::string_view entry = trimUnicodeSpace(raw);
    const size_t lineStart = out.size();
    ensureRoom(out, kEntryPrefix.size() + entry.size() + 1);
    out.append(kEntryPrefix);
    const size_t nameStart = out.size();
    if (!appendLowerAscii(out, entry)) {
      out.resize(lineStart);
      continue;
    }
    const size_t nameLength = out.size() - nameStart;
    std::string_view name(out.data() + nameStart, nameLength);
    if (!isBlockableDomain(name) || name == serverHost || name == "localhost" ||
        !taken.insert(Place{nameStart, nameLength}).second) {
      out.resize(lineStart);
      continue;
    }
    out.push_back('\n');
    ++entries.lineCount;
    if (!startsWith(name, "www.")) {
      ensureRoom(out, kWwwEntryPrefix.size() + nameLength + 1);
      out.append(kWwwEntryPrefix);
      out.append(out.data() + nameStart, nameLength);  // the buffer cannot move: room was made above
      out.push_back('\n');
      ++entries.lineCount;
    }
  }
  entries.domainCount = taken.size();
  return entries;
}

std::string rewriteHostsText(std::string_view current, const BlockEntries& entries) {
  const bool crlf = current.find("\r\n") != std::string_view::npos;
  std::string normalized;
  std::string_view text = current;
  if (crlf) {
    normalized = withoutCarriageReturnLineFeeds(current);
    text = normalized;
  }

  // The user's part, as up to three pieces: head, a line feed, tail.
  std::string_view head = text, tail;
  bool joined = false;
  size_t begin = text.find(kBeginMarker);
  if (begin != std::string_view::npos) {
    size_t end = text.find(kEndMarker);
    if (end != std::string_view::npos && end > begin) {
      head = trimLineFeedsRight(text.substr(0, begin));
      tail = trimLineFeedsLeft(text.substr(end + kEndMarker.size()));
      joined = true;
    }
  }
  // Only line feeds at the very end are cut, so with an empty tail the joining line feed goes too.
  tail = trimLineFeedsRight(tail);
  if (tail.empty()) {
    head = trimLineFeedsRight(head);
    joined = false;
  }

  size_t size = head.size() + 1 + tail.size() + 1;
  size_t lineFeeds = countNewlines(head) + countNewlines(tail) + 2;
  if (entries.lineCount > 0) {
    size += kBeginMarker.size() + 1 + entries.lines.size() + kEndMarker.size() + 1;
    lineFeeds += entries.lineCount + 2;
  }
  std::string out;
  out.reserve(size + (crlf ? lineFeeds : 0));
  appendStyled(out, head, crlf);
  if (joined) {
    appendStyled(out, "\n", crlf);
    appendStyled(out, tail, crlf);
  }
  appendStyled(out, "\n", crlf);
  if (entries.lineCount > 0) {
    appendStyled(out, kBeginMarker, crlf);
    appendStyled(out, "\n", crlf);
    appendStyled(out, entries.lines, crlf);
    appendStyled(out, kEndMarker, crlf);
    appendStyled(out, "\n", crlf);
  }
  return out;
}

Status applyHosts(Config& config, const std::vector<std::string>& domains) {
  BlockEntries entries = buildBlockEntries(domains, serverHostName(config.server));
  const std::string path = hostsPath();
  bool missing = false;
  auto current = platform::readFile(path, &missing, kMaxHostsFileBytes + 1);
  if (!current.ok()) {
    if (!missing) return current.error;
    current.value.clear();
  } else if (current.value.size() > kMaxHostsFileBytes) {
    return Error("hosts file " + path + " is larger than 256 MiB; refusing to rewrite it");
  }
  std::string next = rewriteHostsText(current.value, entries);
  if (next == current.value) {
    config.blockedDomains = static_cast<int64_t>(entries.domainCount);
    return ok();
  }
  // A crash in the middle of a write must never leave a cut hosts file behind.
  if (auto err = platform::replaceFileAtomically(path, next, 0644, /*keepAttributes=*/true)) return err;
  config.blockedDomains = static_cast<int64_t>(entries.domainCount);
  flushDNS();
  return ok();
}

}  // namespace nimbrel
