/*
 * Walks UTF-8 text byte by byte and doubles the quote characters PowerShell accepts, so that
 * "it's" becomes "it''s".
 */
#include "foundation/powershell_text.h"

namespace nimbrel {

std::string powerShellQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
      continue;
    }
    // U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
    if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size()) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0x98 && third <= 0x9B) {
        const std::string quote = text.substr(i, 3);
        out += quote + quote;
        // Two bytes here and one from the loop's own step pass the whole three-byte quote;
        // otherwise its last two bytes would be copied again.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string powerShellLiteral(const std::string& text) { return "'" + powerShellQuoted(text) + "'"; }

}  // namespace nimbrel
