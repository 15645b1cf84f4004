// libFuzzer target for the command-line option parser (OptionSet::parse with the program's
// own option set) and the whole-number reader behind numeric options.
//
// Input: the arguments separated by NUL bytes; the first is the command word.
// Checked: no crash; a failed parse explains itself; the arguments left after the options are
// the tail of the given arguments; a number that parses reads back the same from its decimal form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/options.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  const std::string word = args.front();
  args.erase(args.begin());

  nimbrel::CommandOptions options;
  options.config = "agent.json";
  nimbrel::OptionSet set(word);
  nimbrel::defineOptions(set, options);
  auto outcome = set.parse(args);
  if (outcome == nimbrel::OptionSet::Outcome::Failed) check(!set.message().empty(), "failure has a message");
  if (outcome == nimbrel::OptionSet::Outcome::Parsed) {
    const auto& rest = set.rest();
    check(rest.size() <= args.size(), "rest not longer than the arguments");
    for (size_t i = 0; i < rest.size(); ++i) check(rest[i] == args[args.size() - rest.size() + i], "rest is the tail");
  }
  (void)set.usage();
  (void)nimbrel::passwordFromArguments(args);

  for (const auto& a : args) {
    int64_t value = 0;
    std::string why;
    if (nimbrel::parseWholeNumber(a, value, why)) {
      int64_t back = 0;
      check(nimbrel::parseWholeNumber(std::to_string(value), back, why) && back == value, "number reads back");
    } else {
      check(why == "parse error" || why == "value out of range", "known reason");
    }
    (void)nimbrel::quoteText(a);
  }
  return 0;
}
