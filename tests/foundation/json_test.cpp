#include "foundation/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

// The agent's reader against nlohmann's own: the same document, member for member and in
// the same order, or the same refusal.
TEST(ParseJson, ReadsWhatNlohmannReads) {
  const std::vector<std::string> documents = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":{"w":[]}}})",
      R"([1,-2,18446744073709551615,2.5e3,"s\u00e9",{},[[]]])",
      R"({"a":1,"b":2,"a":3})",  // a repeated key: first place, last value
      R"({"a":{"k":1},"a":[2],"b":null,"a":"x"})",
      R"("just text")",
      R"(  42  )",
      R"({"deep":[[[[[[[[[[{"x":[1,{"y":2}]}]]]]]]]]]]})",
  };
  for (const auto& text : documents) {
    SCOPED_TRACE(text);
    auto ours = parseJson(text);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    Json theirs = Json::parse(text);
    EXPECT_EQ(dumpCompact(ours.value), dumpCompact(theirs));
  }
}

TEST(ParseJson, RefusesWhatIsNotJson) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"}, {" \r\n\t", "unexpected end of JSON input"},
      {R"({"a":1)", "invalid JSON"},        {R"({"a":1} x)", "invalid JSON"},
      {R"({"a":1,})", "invalid JSON"},      {"[1,2", "invalid JSON"},
      {"\"\xff\"", "invalid JSON"},         {"{'a':1}", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseJson(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

// The protection state keeps one member per checked file: tens of thousands in one object.
TEST(ParseJson, LargeObjectKeepsEveryMemberInOrder) {
  constexpr int kMembers = 50000;
  std::string text = "{";
  for (int i = kMembers - 1; i >= 0; --i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i ? "," : "");
  }
  text += ",\"k7\":-1}";  // repeated once, at the end
  auto parsed = parseJson(text);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed.value.size(), static_cast<size_t>(kMembers));
  auto it = parsed.value.begin();
  EXPECT_EQ(it.key(), "k49999");
  EXPECT_EQ(parsed.value["k7"].get<int>(), -1);
  EXPECT_EQ(std::prev(parsed.value.end()).key(), "k0");
}

}  // namespace
}  // namespace nimbrel
