// A small matcher instead of a regular expression engine: the name comes from the server
// and may be of any length.
#include "update/download_name.h"

namespace nimbrel {
namespace {

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

/// Length of the run of [a-z0-9] at `at`.
size_t runAt(std::string_view s, size_t at) {
  size_t n = 0;
  while (at + n < s.size() && lowerAlnum(s[at + n])) ++n;
  return n;
}

}  // namespace

bool isAgentDownloadName(std::string_view name) {
  constexpr std::string_view prefix = "nimbrel-agent-";
  if (name.substr(0, prefix.size()) != prefix) return false;
  size_t at = prefix.size();
  const size_t first = runAt(name, at);
  if (first == 0) return false;
  at += first;
  if (at >= name.size() || name[at] != '-') return false;
  ++at;
  const size_t second = runAt(name, at);
  if (second == 0) return false;
  at += second;
  // The second group cannot contain '.', so what follows it is the whole rest.
  const std::string_view rest = name.substr(at);
  return rest.empty() || rest == ".exe";
}

}  // namespace nimbrel
