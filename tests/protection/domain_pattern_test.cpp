#include "protection/domain_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

TEST(DomainPattern, Cases) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    std::string name;
    bool blockable;
  };
  const Case cases[] = {
      {"example.com", true},
      {"a.b", true},
      {"0.1mono.biz", true},
      {"x-y.example.co.uk", true},
      {"a1-2b.c3", true},
      {label63 + ".com", true},
      {"www." + label63 + "." + label63, true},
      {"", false},
      {"localhost", false},  // one label
      {"com", false},
      {"example.com.", false},  // empty last label
      {".example.com", false},
      {"example..com", false},
      {"ex_ample.com", false},    // underscore
      {label64 + ".com", false},  // label of 64
      {"example." + label64, false},
      {"-example.com", false},
      {"example-.com", false},
      {"example.-com", false},
      {"example.com-", false},
      {"Example.com", false},  // upper case is lowered before matching, never here
      {"exa mple.com", false},
      {"example.com\n", false},
      {"ex\xC3\xA4mple.com", false},  // non-ASCII
      {"1.2.3.4", true},              // digits only are allowed by the rule
  };
  for (const auto& c : cases) EXPECT_EQ(isBlockableDomain(c.name), c.blockable) << c.name;
}

// The matcher replaces a regular expression; on short names the two must agree exactly.
TEST(DomainPattern, AgreesWithTheRegularExpression) {
  const std::regex pattern(kDomainPattern);
  std::vector<std::string> inputs = {"",     ".",     "-",      "a",      "a.",  ".a",   "a.b", "a-.b",  "a.-b",
                                     "a..b", "a.b.c", "ab.c-d", "a--b.c", "9.9", "a.b.", "A.b", "a_b.c", "a b.c"};
  // Edges of the label length, at both ends of a name.
  for (int n : {1, 2, 61, 62, 63, 64, 65}) {
    std::string label = std::string(1, 'a') + std::string(n > 2 ? n - 2 : 0, '-') + (n > 1 ? "b" : "");
    label.resize(n, 'c');
    inputs.push_back(label + ".io");
    inputs.push_back("x." + label);
    inputs.push_back(std::string(n, 'z') + ".q");
  }
  // Random names over an alphabet that makes valid names likely, with a few bytes that never fit.
  const std::string alphabet = "ab09-.-..aZ_ \xC3\n";
  std::mt19937 rng(20240611);
  for (int i = 0; i < 5000; ++i) {
    size_t length = std::uniform_int_distribution<size_t>(0, i < 4000 ? 12 : 80)(rng);
    std::string s;
    for (size_t k = 0; k < length; ++k) {
      s.push_back(alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)]);
    }
    inputs.push_back(s);
  }
  // Names built label by label from the allowed characters: valid unless a hyphen lands at
  // a label's edge or a label gets too long, so both outcomes are common.
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    int labels = std::uniform_int_distribution<int>(1, 4)(rng);
    bool longLabel = i % 3 == 0;
    for (int l = 0; l < labels; ++l) {
      if (l > 0) s.push_back('.');
      size_t length = (longLabel && l == 0) ? std::uniform_int_distribution<size_t>(61, 66)(rng)
                                            : std::uniform_int_distribution<size_t>(1, 6)(rng);
      for (size_t k = 0; k < length; ++k) s.push_back("abz09-"[std::uniform_int_distribution<int>(0, 5)(rng)]);
    }
    if (s.size() <= 80) inputs.push_back(s);
  }

  int accepted = 0;
  for (const auto& s : inputs) {
    bool expected = std::regex_match(s, pattern);
    ASSERT_EQ(isBlockableDomain(s), expected) << "\"" << s << "\"";
    accepted += expected;
  }
  // The comparison means something only if both outcomes occurred often.
  EXPECT_GT(accepted, 300);
  EXPECT_GT(static_cast<int>(inputs.size()) - accepted, 300);
}

}  // namespace
}  // namespace nimbrel
