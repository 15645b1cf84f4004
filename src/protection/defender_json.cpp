/*
 * Picks the JSON out of a query's mixed output by scanning lines from the end, and separately
 * turns a date string into milliseconds.
 */
#include "protection/defender_json.h"

#include "foundation/text.h"

namespace nimbrel {

Result<Json> defenderJson(std::string_view output) {
  if (output.size() > kDefenderOutputLimit) return Error("defender output too long");
  std::string_view chosen = output;
  size_t end = output.size();
  while (end > 0) {
    // For "{}\n" the first pass sees the empty text after the line feed; end then drops to 2 and
    // the second pass finds "{}".
    size_t start = output.rfind('\n', end - 1);
    start = (start == std::string_view::npos) ? 0 : start + 1;
    std::string_view line = output.substr(start, end - start);
    size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && (line[first] == '{' || line[first] == '[')) {
      chosen = line;
      break;
    }
    end = start == 0 ? 0 : start - 1;
  }
  return parseJson(chosen);
}

std::optional<int64_t> dateFormMillis(std::string_view text) {
  constexpr std::string_view kOpen = "/Date(", kClose = ")/";
  if (!startsWith(text, kOpen) || !endsWith(text, kClose)) return std::nullopt;
  // The opening ends in "(" and the closing starts with ")", so they cannot overlap and this
  // length cannot wrap below zero.
  std::string_view digits = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  // 18 digits always fit in int64.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace nimbrel
