// A dedicated matcher: a regular expression engine that recurses per character must never
// run over 256 KiB of log. It finds exactly what the pattern
// "Nimbrel agent [^ ]+ \(build (\d+)\) started" finds, match by match from the left.
#include "update/start_line.h"

namespace nimbrel {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The length of a match that begins at `at`, or 0; `build` gets the group.
size_t matchAt(std::string_view text, size_t at, std::string& build) {
  constexpr std::string_view head = "Nimbrel agent ";
  if (text.substr(at, head.size()) != head) return 0;
  size_t i = at + head.size();
  // [^ ]+ is followed by a blank, so it can only end at the first blank: no other split
  // of the run could match.
  const size_t runStart = i;
  while (i < text.size() && text[i] != ' ') ++i;
  if (i == runStart) return 0;
  constexpr std::string_view open = " (build ";
  if (text.substr(i, open.size()) != open) return 0;
  i += open.size();
  const size_t digits = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == digits) return 0;
  constexpr std::string_view close = ") started";
  if (text.substr(i, close.size()) != close) return 0;
  build.assign(text.substr(digits, i - digits));
  return i + close.size() - at;
}

}  // namespace

std::vector<std::string> startLineBuilds(std::string_view text) {
  std::vector<std::string> builds;
  size_t at = 0;
  while ((at = text.find("Nimbrel agent ", at)) != std::string_view::npos) {
    std::string build;
    if (size_t n = matchAt(text, at, build)) {
      builds.push_back(std::move(build));
      at += n;
    } else {
      ++at;
    }
  }
  return builds;
}

}  // namespace nimbrel
