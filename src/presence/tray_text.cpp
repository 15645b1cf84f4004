/*
 * Prepares UTF-8 text for fixed-size UTF-16 fields.
 */
#include "presence/tray_text.h"

#include "platform/utf16.h"

namespace nimbrel {

std::optional<std::u16string> u16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return platform::toUtf16(text);
}

std::u16string cutUnits(std::u16string text, size_t units) {
  if (text.size() <= units) return text;
  text.resize(units);
  // D800 to DBFF is a leading half: U+1F600 cut to one unit leaves D83D, which is dropped too.
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  return text;
}

}  // namespace nimbrel
