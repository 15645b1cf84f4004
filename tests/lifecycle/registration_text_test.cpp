// The pure pieces of registration: the MSI detection's reading of `reg query` and PowerShell quoting.
#include <gtest/gtest.h>

#include "foundation/powershell_text.h"
#include "lifecycle/service_registration.h"

namespace nimbrel {
namespace {

// Both functions under test turn text into a result without running a tool, so tables of input and
// expected output are enough. msiEntryListed looks for a key with a DisplayName of "Nimbrel
// Agent", in exactly that letter case, and passes over the key named Nimbrel in any letter case.
// powerShellQuoted is checked byte by byte on UTF-8 text.
TEST(MsiEntryListed, ReadsRegQueryOutput) {
  const std::string root = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  // "NotNimbrel" counts because the whole last part of the key is compared, not its ending. In the
  // last row the skipped first entry must not end the search.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {root + "{A1}\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n", true},
      {root + "{A1}\n\tDisplayName\tREG_SZ\tNimbrel Agent 1.0\n", true},
      {root + "Nimbrel\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n", false},
      {root + "nImBrEl\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n", false},
      {root + "NotNimbrel\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n", true},
      {root + "{A1}\r\n    Publisher    REG_SZ    Nimbrel Agent\r\n", false},
      {root + "{A1}\r\n    DisplayName    REG_SZ    nimbrel agent\r\n", false},
      {root + "Nimbrel\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n" + root +
           "{B2}\r\n    DisplayName    REG_SZ    Nimbrel Agent\r\n",
       true},
  };
  for (const auto& [output, want] : cases) EXPECT_EQ(msiEntryListed(output), want) << output;
}

TEST(PowerShellQuoted, DoublesAllFiveQuoteCharacters) {
  // The literals are split after an escape because a following "a", "b" or "c" would be read as
  // another hex digit of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"team's", "team''s"},
      {"\xE2\x80\x98"
       "a\xE2\x80\x99"
       "b\xE2\x80\x9A"
       "c\xE2\x80\x9B",
       "\xE2\x80\x98\xE2\x80\x98"
       "a\xE2\x80\x99\xE2\x80\x99"
       "b\xE2\x80\x9A\xE2\x80\x9A"
       "c\xE2\x80\x9B\xE2\x80\x9B"},
      {"\xE2\x80\x9C\xE2\x80\x94", "\xE2\x80\x9C\xE2\x80\x94"},  // double quotes and dashes stay
      {"\xE2\x80", "\xE2\x80"},                                  // a cut character stays as it is
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(powerShellQuoted(in), want) << in;
}

}  // namespace
}  // namespace nimbrel
