/*
 * Checks how an argument vector is joined into one Windows command line, comparing the whole
 * resulting text for a table of argument lists.
 */
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nimbrel::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  // Backslashes double only where a quote follows: two before an inner quote become five with that
  // quote's own escape, and a trailing one doubles only when the argument is quoted.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"netsh", "advfirewall"}, "netsh advfirewall"},
      {{"netsh", "name=Nimbrel Isolation"}, "netsh \"name=Nimbrel Isolation\""},
      {{"a", ""}, "a \"\""},
      {{"a", "tab\there"}, "a \"tab\there\""},
      {{"a", "say \"hi\""}, "a \"say \\\"hi\\\"\""},
      {{"a", "C:\\dir\\"}, "a C:\\dir\\"},
      {{"a", "C:\\my dir\\"}, "a \"C:\\my dir\\\\\""},
      {{"a", "back\\\\\"quote"}, "a \"back\\\\\\\\\\\"quote\""},
      {{"a", "no\\\\slash"}, "a no\\\\slash"},
      {{"a", "line\nbreak"}, "a \"line\nbreak\""},
      {{"a", "v\vtab"}, "a \"v\vtab\""},
  };
  for (const auto& [argv, want] : cases) EXPECT_EQ(windowsCommandLine(argv), want);
}

}  // namespace
}  // namespace nimbrel::platform
