#pragma once
// Small text helpers shared by the parsers.
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

/// Without white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string trimSpace(std::string_view s);
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
bool containsFold(std::string_view haystack, std::string_view needle);
/// Splits at every occurrence of `sep` (keeps empty pieces).
std::vector<std::string> split(std::string_view s, std::string_view sep);
/// Splits at runs of white space, dropping empty pieces.
std::vector<std::string> fields(std::string_view s);
/// Cuts UTF-8 text to at most `maxBytes` bytes without splitting a character.
std::string cutUtf8(std::string_view s, size_t maxBytes);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

}  // namespace nimbrel
