#include "platform/tool_output.h"

#include <gtest/gtest.h>

#include "foundation/device_facts.h"

namespace nimbrel::platform {
namespace {

std::string utf16(const std::u16string& s, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(ToolOutput, Utf16IsRecognisedAndDecoded) {
  struct Case {
    const char* name;
    std::string raw;
    bool utf16;
    std::string text;  // what toolOutputText gives on every platform
  };
  const Case cases[] = {
      {"wmic with a byte-order mark", utf16(u"\r\nUserName=CONTOSO\\bob\r\n", true), true,
       "\r\nUserName=CONTOSO\\bob\r\n"},
      {"no mark, Latin text", utf16(u"UserName=Jos\u00e9", false), true, "UserName=Jos\xC3\xA9"},
      {"surrogate pair", utf16(u"a\U0001F600", true), true, "a\xF0\x9F\x98\x80"},
      {"unpaired surrogate and odd last byte", utf16(u"a\xD800", true) + "b", true, "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"plain ASCII", "Microsoft Windows [Version 10.0.19045.4046]\r\n", false,
       "Microsoft Windows [Version 10.0.19045.4046]\r\n"},
      {"one stray NUL is dropped, not decoded", std::string("ab\0cd", 5), false, "abcd"},
      {"empty", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looksLikeUtf16Le(c.raw), c.utf16);
    EXPECT_EQ(toolOutputText(c.raw), c.text);
  }
}

// A user name read as UTF-16 without decoding is full of NULs; decoded, it is a person,
// and the system account stays no person.
TEST(ToolOutput, DecodedNamesReachTheUserCheckIntact) {
  EXPECT_EQ(humanUser(cleanUser(toolOutputText(utf16(u"UserName=CONTOSO\\alice\r\n", true)))), "CONTOSO\\alice");
  EXPECT_EQ(humanUser(cleanUser(toolOutputText(utf16(u"UserName=NT AUTHORITY\\SYSTEM\r\n", false)))), "");
}

}  // namespace
}  // namespace nimbrel::platform
