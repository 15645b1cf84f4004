// libFuzzer target for the block list's hosts-file rewrite.
//
// Input: the existing hosts file, a NUL byte, the block list (one entry per line, "\n"), and
// optionally a second NUL byte and the server address. Without a NUL the whole input is the
// hosts file and the list is empty.
//
// Checked for every input:
//   - the result equals a slow, literal version of the algorithm (reference below);
//   - every entry line holds a name that passes the domain pattern and is neither localhost
//     nor the server's host; the section has at most 100002 entry lines;
//   - with entries, the text (line ends as LF) ends with exactly the new section;
//   - a file that had CR LF has no bare LF afterwards;
//   - applyHosts through a real file gives the same bytes and the same domain count;
//   - when the old text holds no marker text and no lone CR: the user's lines are kept in front
//     unchanged (trailing line ends cut to one), the begin marker appears once (or never with an
//     empty list), and applying the same list again changes nothing.
// Not claimed: that re-applying is a no-op for every input. User text can hold marker text,
// and the old section is whatever lies between the first begin marker and the first end
// marker: a begin marker of the user's without an end marker is kept once and removed (with
// the user lines after it) by the next apply; an end marker of the user's before any begin
// marker means no section is ever found, so every apply appends one more. A lone CR just
// before our first line end also turns the file into CR LF style on the next apply.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/domain_pattern.h"
#include "protection/hosts_file.h"

namespace {

using namespace nimbrel;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(from, start);
    if (pos == std::string::npos) break;
    out += s.substr(start, pos - start) + to;
    start = pos + from.size();
  }
  return out + s.substr(start);
}

std::string rstripLF(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string lstripLF(std::string s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '\n') ++i;
  return s.substr(i);
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Trim and lower-case, written the slow way. The non-ASCII spaces and the two non-ASCII
// capitals with ASCII lower-case forms are replaced by markers first.
std::string referenceNormalize(const std::string& raw, bool& usable) {
  static const char* const wide[] = {"\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                     "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
                                     "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                     "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  std::string s = raw;
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    if (isAsciiSpace(s.front())) {
      s.erase(0, 1);
      changed = true;
      continue;
    }
    if (isAsciiSpace(s.back())) {
      s.pop_back();
      changed = true;
      continue;
    }
    for (const char* w : wide) {
      std::string ws = w;
      if (s.size() >= ws.size() && s.compare(0, ws.size(), ws) == 0) {
        s.erase(0, ws.size());
        changed = true;
        break;
      }
      if (s.size() >= ws.size() && s.compare(s.size() - ws.size(), ws.size(), ws) == 0) {
        s.erase(s.size() - ws.size());
        changed = true;
        break;
      }
    }
  }
  s = replaceAll(replaceAll(s, "\xE2\x84\xAA", "K"), "\xC4\xB0", "I");
  usable = true;
  for (char& c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) usable = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct Reference {
  std::string text;
  size_t taken = 0;
};

Reference reference(const std::string& current, const std::vector<std::string>& domains,
                    const std::string& serverHost) {
  std::vector<std::string> lines;
  std::set<std::string> taken;
  for (const auto& raw : domains) {
    bool usable = false;
    std::string d = referenceNormalize(raw, usable);
    if (!usable || !isBlockableDomain(d) || d == serverHost || d == "localhost" || taken.count(d)) continue;
    if (lines.size() > kMaxEntryLines) continue;
    taken.insert(d);
    lines.push_back("0.0.0.0 " + d);
    if (d.compare(0, 4, "www.") != 0) lines.push_back("0.0.0.0 www." + d);
  }
  const bool crlf = current.find("\r\n") != std::string::npos;
  std::string text = replaceAll(current, "\r\n", "\n");
  const std::string begin = kBlockBeginMarker, end = kBlockEndMarker;
  size_t b = text.rfind(begin);
  if (b != std::string::npos) {
    size_t e = text.find(end, b);
    if (e != std::string::npos) text = rstripLF(text.substr(0, b)) + "\n" + lstripLF(text.substr(e + end.size()));
  }
  text = rstripLF(text) + "\n";
  if (!lines.empty()) {
    text += begin + "\n";
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    text += "\n" + end + "\n";
  }
  if (crlf) text = replaceAll(text, "\n", "\r\n");
  return {text, taken.size()};
}

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
  return n;
}

std::string hostsFile() {
  static const std::string path = [] {
    std::string dir = platform::fileExists("/dev/shm") ? "/dev/shm" : platform::tempDir();
    std::string p = platform::joinPath(dir, "nimbrel-fuzz-hosts-" + std::to_string(::getpid()));
    platform::setEnv("NIMBREL_HOSTS", p);  // also keeps the DNS flush away
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  const std::string current = input.substr(0, nul);
  std::string listText, server;
  if (nul != std::string::npos) {
    listText = input.substr(nul + 1);
    size_t nul2 = listText.find('\0');
    if (nul2 != std::string::npos) {
      server = listText.substr(nul2 + 1);
      listText.resize(nul2);
    }
  }
  const std::vector<std::string> domains = splitLines(listText);
  const std::string serverHost = serverHostName(server);

  BlockEntries entries = buildBlockEntries(domains, serverHost);
  const std::string next = rewriteHostsText(current, entries);
  Reference ref = reference(current, domains, serverHost);
  check(next == ref.text, "result differs from the reference");
  check(entries.domainCount() == ref.taken, "domain count differs from the reference");
  check(entries.lineCount <= kMaxEntryLines + 2, "line limit");

  const std::string lines = entryLines(entries);
  for (const std::string& line : splitLines(lines)) {
    if (line.empty()) continue;
    check(line.compare(0, 8, "0.0.0.0 ") == 0, "entry line prefix");
    std::string name = line.substr(8);
    check(isBlockableDomain(name), "entry passes the pattern");
    check(name != serverHost && name != "localhost", "excluded names stay out");
  }

  const std::string begin = kBlockBeginMarker, end = kBlockEndMarker;
  const std::string section = entries.lineCount ? begin + "\n" + lines + end + "\n" : "";
  const std::string nextLF = replaceAll(next, "\r\n", "\n");
  check(nextLF.size() >= section.size() && nextLF.compare(nextLF.size() - section.size(), section.size(), section) == 0,
        "the section stands at the end");
  if (current.find("\r\n") != std::string::npos) {
    for (size_t i = 0; i < next.size(); ++i) check(next[i] != '\n' || (i > 0 && next[i - 1] == '\r'), "CR LF kept");
  }

  const bool markerFree = current.find(begin) == std::string::npos && current.find(end) == std::string::npos;
  bool loneCR = false;
  for (size_t i = 0; i < current.size(); ++i)
    loneCR |= current[i] == '\r' && (i + 1 == current.size() || current[i + 1] != '\n');
  if (markerFree && !loneCR) {
    const std::string userPart = rstripLF(replaceAll(current, "\r\n", "\n")) + "\n";
    check(nextLF.compare(0, userPart.size(), userPart) == 0, "user lines kept in front");
    check(nextLF.size() == userPart.size() + section.size(), "nothing but the user part and the section");
    check(occurrences(next, begin) == (entries.lineCount ? 1u : 0u), "one begin marker");
    check(rewriteHostsText(next, entries) == next, "re-applying the same list changes nothing");
  }

  // The same through the file, as the agent does it.
  const std::string path = hostsFile();
  if (!platform::writeFile(path, current).ok()) return 0;
  Config config;
  config.server = server;
  if (!applyHosts(config, domains).ok()) return 0;
  auto written = platform::readFile(path);
  check(written.ok() && written.value == next, "applyHosts wrote the computed text");
  check(config.blockedDomains == static_cast<int64_t>(entries.domainCount()), "applyHosts counted the taken domains");
  return 0;
}
