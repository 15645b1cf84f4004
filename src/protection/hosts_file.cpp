#include "protection/hosts_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>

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
constexpr std::string_view kWideSpaces[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
                                            "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
                                            "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                            "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                            "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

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

// The set of taken names: open addressing over indices into the name list, so a name is
// stored once and the set costs four bytes a slot instead of a node per name.
class TakenNames {
 public:
  TakenNames(const std::vector<std::string_view>& names, size_t expected) : names_(names) { resize(expected * 2); }

  /// The slot holding `name`, or the empty slot where it belongs.
  size_t find(std::string_view name) const {
    for (size_t i = std::hash<std::string_view>()(name) & mask_;; i = (i + 1) & mask_) {
      uint32_t s = slots_[i];
      if (s == 0 || names_[s - 1] == name) return i;
    }
  }
  bool holds(size_t slot) const { return slots_[slot] != 0; }
  /// Records names[index] in the empty `slot` that find() gave for it.
  void put(size_t slot, size_t index) {
    slots_[slot] = static_cast<uint32_t>(index + 1);
    if (++count_ * 2 > slots_.size()) resize(slots_.size() * 2);
  }

 private:
  void resize(size_t wanted) {
    size_t capacity = 16;
    while (capacity < wanted) capacity <<= 1;
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    for (uint32_t s : old) {
      if (s == 0) continue;
      size_t i = std::hash<std::string_view>()(names_[s - 1]) & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  const std::vector<std::string_view>& names_;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Line ends at the end (or start) of a piece of the file: LF alone or CR LF. A CR with no LF
// after it is text.
std::string_view trimLineEndsRight(std::string_view s) {
  while (!s.empty() && s.back() == '\n') {
    s.remove_suffix(s.size() >= 2 && s[s.size() - 2] == '\r' ? 2 : 1);
  }
  return s;
}

std::string_view trimLineEndsLeft(std::string_view s) {
  for (;;) {
    if (startsWith(s, "\n")) {
      s.remove_prefix(1);
    } else if (startsWith(s, "\r\n")) {
      s.remove_prefix(2);
    } else {
      return s;
    }
  }
}

// The user's part of the hosts file: the current text without its old section, as pieces of
// that text. Working on the text as read, instead of a copy with CR LF made LF, saves a copy of
// the whole file; the pieces never cut a CR LF in two.
struct Layout {
  std::string_view head;
  std::string_view tail;  ///< text after the old section; joined to head by one line end
  bool joined = false;
  bool crlf = false;
};

Layout layoutOf(std::string_view current) {
  Layout l;
  l.crlf = current.find("\r\n") != std::string_view::npos;
  l.head = current;
  // Our section is always the last thing in the file, so the last begin marker is ours. The
  // first one would be a stray marker of the user's: taking it made every apply append one
  // more section, and deleted the user's lines between that marker and our section.
  size_t begin = current.rfind(kBeginMarker);
  if (begin != std::string_view::npos) {
    size_t end = current.find(kEndMarker, begin);
    if (end != std::string_view::npos) {
      l.head = trimLineEndsRight(current.substr(0, begin));
      l.tail = trimLineEndsLeft(current.substr(end + kEndMarker.size()));
      l.joined = true;
    }
  }
  // Only line ends at the very end are cut, so with nothing after the old section the joining
  // line end goes too.
  l.tail = trimLineEndsRight(l.tail);
  if (l.tail.empty()) {
    l.head = trimLineEndsRight(l.head);
    l.joined = false;
  }
  return l;
}

// User text in the file's style: with CR LF, an LF that has no CR before it gets one.
template <class Sink>
void emitUserText(std::string_view s, bool crlf, Sink& sink) {
  if (!crlf) {
    sink(s);
    return;
  }
  size_t start = 0;
  for (size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', nl + 1)) {
    if (nl > 0 && s[nl - 1] == '\r') continue;
    sink(s.substr(start, nl - start));
    sink("\r\n");
    start = nl + 1;
  }
  sink(s.substr(start));
}

// The new file, piece by piece, to a sink that counts, compares or appends.
template <class Sink>
void emitHosts(const Layout& l, const BlockEntries& entries, Sink& sink) {
  const std::string_view eol = l.crlf ? "\r\n" : "\n";
  emitUserText(l.head, l.crlf, sink);
  if (l.joined) {
    sink(eol);
    emitUserText(l.tail, l.crlf, sink);
  }
  sink(eol);
  if (entries.lineCount == 0) return;
  sink(kBeginMarker);
  sink(eol);
  for (std::string_view name : entries.names) {
    sink(kEntryPrefix);
    sink(name);
    sink(eol);
    if (!startsWith(name, "www.")) {
      sink(kWwwEntryPrefix);
      sink(name);
      sink(eol);
    }
  }
  sink(kEndMarker);
  sink(eol);
}

struct CountSink {
  size_t size = 0;
  void operator()(std::string_view piece) { size += piece.size(); }
};

struct AppendSink {
  std::string& out;
  void operator()(std::string_view piece) { out.append(piece); }
};

// Compares with the text as read, so that an unchanged file costs no second copy of it.
struct CompareSink {
  std::string_view target;
  size_t pos = 0;
  bool same = true;
  void operator()(std::string_view piece) {
    if (!same) return;
    if (target.size() - pos < piece.size() || target.compare(pos, piece.size(), piece) != 0) {
      same = false;
      return;
    }
    pos += piece.size();
  }
  bool matchedAll() const { return same && pos == target.size(); }
};

std::string render(const Layout& l, const BlockEntries& entries) {
  CountSink count;
  emitHosts(l, entries, count);
  std::string out;
  out.reserve(count.size);
  AppendSink append{out};
  emitHosts(l, entries, append);
  return out;
}

}  // namespace

std::string serverHostName(const std::string& server) {
  auto url = parseUrl(server);
  if (!url.ok()) return {};
  return toLower(url.value.hostname);
}

BlockEntries buildBlockEntries(const std::vector<std::string>& domains, std::string_view serverHost) {
  BlockEntries entries;
  // The line limit lets in about 50001 domains (100001 with the www prefix).
  const size_t expected = std::min(domains.size(), kMaxEntryLines / 2 + 1);
  entries.names.reserve(expected);
  TakenNames taken(entries.names, expected);
  std::string scratch;
  for (const std::string& raw : domains) {
    if (entries.lineCount > kMaxEntryLines) break;  // every later domain is skipped as well
    // A name that passes the pattern as it stands needs no trimming or lower-casing.
    std::string_view name = raw;
    bool copied = false;
    if (!isBlockableDomain(name)) {
      scratch.clear();
      if (!appendLowerAscii(scratch, trimUnicodeSpace(raw)) || !isBlockableDomain(scratch)) continue;
      name = scratch;
      copied = true;
    }
    if (name == serverHost || name == "localhost") continue;
    size_t slot = taken.find(name);
    if (taken.holds(slot)) continue;
    if (copied) name = entries.owned.emplace_back(scratch);
    entries.names.push_back(name);
    taken.put(slot, entries.names.size() - 1);
    entries.lineCount += startsWith(name, "www.") ? 1 : 2;
  }
  return entries;
}

std::string entryLines(const BlockEntries& entries) {
  std::string out;
  for (std::string_view name : entries.names) {
    out.append(kEntryPrefix).append(name).append("\n");
    if (!startsWith(name, "www.")) out.append(kWwwEntryPrefix).append(name).append("\n");
  }
  return out;
}

std::string rewriteHostsText(std::string_view current, const BlockEntries& entries) {
  return render(layoutOf(current), entries);
}

Status applyHosts(Config& config, const std::vector<std::string>& domains) {
  BlockEntries entries = buildBlockEntries(domains, serverHostName(config.server));
  const std::string path = hostsPath();
  bool missing = false;
  auto current = platform::readFile(path, &missing, kMaxHostsFileBytes + 1);
  if (!current.ok()) {
    if (!missing) return current.status;
    current.value.clear();
  } else if (current.value.size() > kMaxHostsFileBytes) {
    return Error("hosts file " + path + " is larger than 256 MiB; refusing to rewrite it");
  }
  const Layout layout = layoutOf(current.value);
  CompareSink compare{current.value};
  emitHosts(layout, entries, compare);
  const bool changed = !compare.matchedAll();
  if (changed) {
    // A crash in the middle of a write must never leave a cut hosts file behind.
    if (auto err = platform::replaceFileAtomically(path, render(layout, entries), 0644, /*keepAttributes=*/true);
        !err.ok())
      return err;
  }
  config.blockedDomains = static_cast<int64_t>(entries.domainCount());
  if (changed) flushDNS();
  return ok();
}

}  // namespace nimbrel
