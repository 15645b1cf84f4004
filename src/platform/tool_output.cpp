/*
 * Turns the raw bytes a tool printed into UTF-8 text without NULs. toolOutputText lets
 * looksLikeUtf16Le pick the decoder, utf16LeToUtf8 or oemToUtf8, and strips NULs from the result
 * of either. The UTF-16 decoder writes through appendUtf8, and no state is kept between calls.
 */
#include "platform/tool_output.h"

#include <algorithm>
#include "platform/oem_text.h"

namespace nimbrel::platform {
namespace {

// Checks nothing itself: utf16LeToUtf8 replaces lone surrogates first, and a pair reaches at most
// U+10FFFF.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

bool looksLikeUtf16Le(std::string_view raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
    return true;
  size_t pairs = raw.size() / 2;
  if (pairs == 0) return false;
  size_t oddNuls = 0;
  // The bytes 68 00 69 00 make two pairs with two NULs, and 4 > 2 means UTF-16; exactly half is
  // not enough.
  for (size_t i = 1; i < raw.size(); i += 2) oddNuls += raw[i] == '\0';
  // Latin text in UTF-16 LE has a NUL in nearly every odd byte; other scripts have fewer, but
  // no single-byte code page output has even a handful.
  return oddNuls * 2 > pairs;
}

std::string utf16LeToUtf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t i = 0;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE)
    i = 2;
  auto unit = [&](size_t at) {
    // Through unsigned char, as a negative char would sign-extend into the high byte.
    return static_cast<char16_t>(static_cast<unsigned char>(raw[at]) | (static_cast<unsigned char>(raw[at + 1]) << 8));
  };
  while (i + 1 < raw.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < raw.size()) {
        char16_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // Only the high unit is consumed, so D800 0041 becomes U+FFFD followed by "A".
      appendUtf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  if (i < raw.size()) appendUtf8(out, kReplacement);
  return out;
}

std::string toolOutputText(std::string_view raw) {
  std::string text = looksLikeUtf16Le(raw) ? utf16LeToUtf8(raw) : oemToUtf8(raw);
  // Must follow the decoding: dropping zero bytes from raw UTF-16 would shift its pairs.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace nimbrel::platform
