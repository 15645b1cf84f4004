/*
 * Feeds the user-name parsers captured-style output of Windows tools and checks which name they
 * pick. The parsers take plain text, so these cases run without the tools and on any platform. An
 * empty string is the common answer for "no person found", whether the input is empty, an error
 * message or a system account. Only the last test asks the running system.
 */
#include "foundation/device_facts.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(HumanUser, KeepsPeopleAndDropsSystemAccounts) {
  // Blanks around the name go, and case doesn't matter for system accounts. Either slash separates
  // the domain, a trailing $ marks a machine account, and a domain with nothing after it is kept
  // as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  CONTOSO\\alice  ", "CONTOSO\\alice"},
      {"alice", "alice"},
      {"NT AUTHORITY\\SYSTEM", ""},
      {"nt authority\\local service", ""},
      {"NT AUTHORITY\\NETWORK SERVICE", ""},
      {"WORKGROUP/NetworkService", ""},
      {"WORKSTATION$", ""},
      {"N/A", ""},
      {"NA", ""},
      {"", ""},
      {"   ", ""},
      {"CONTOSO\\", "CONTOSO\\"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(humanUser(in), want) << "[" << in << "]";
}

TEST(CleanUser, FindsTheNameInWmicAndPowerShellOutput) {
  // The name may follow the equals sign or stand on the line below a header. A header with no
  // value must not itself be taken for a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\r\n\r\nUserName=CONTOSO\\bob\r\n\r\n", "CONTOSO\\bob"},
      {"UserName\r\nCONTOSO\\bob\r\n", "CONTOSO\\bob"},
      {"username=  CONTOSO\\carol ", "CONTOSO\\carol"},
      {"UserName=\r\n", ""},
      {"", ""},
      {"USERNAME\n", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanUser(in), want) << "[" << in << "]";
}

TEST(OwnerFromTasklist, TakesTheUserColumnOfTheVerboseListing) {
  // The memory column has a comma inside its quotes. A plain split at commas would make "Running"
  // the seventh column, where the user belongs.
  const std::string listing =
      "\"explorer.exe\",\"4242\",\"Console\",\"1\",\"84,236 K\",\"Running\",\"CONTOSO\\alice\",\"0:00:12\",\"Program "
      "Manager\"\r\n";
  EXPECT_EQ(ownerFromTasklist(listing), "CONTOSO\\alice");
  const std::string systemFirst =
      "\"explorer.exe\",\"1\",\"Services\",\"0\",\"1 K\",\"Unknown\",\"NT AUTHORITY\\SYSTEM\",\"0:00:00\",\"N/A\"\r\n" +
      listing;
  // A row owned by a system account is passed over and the search goes on with the next row.
  EXPECT_EQ(ownerFromTasklist(systemFirst), "CONTOSO\\alice");
  EXPECT_EQ(ownerFromTasklist("INFO: No tasks are running which match the specified criteria.\r\n"), "");
  EXPECT_EQ(ownerFromTasklist("\"a\",\"b\",\"c\""), "");
}

TEST(ActiveSessionUser, PicksTheActiveLineAndDropsTheMarker) {
  // Bob's row has no session name, so its ID and state stand one word earlier than in Alice's. The
  // > before Alice marks the current session and isn't part of the name.
  const std::string output =
      " USERNAME              SESSIONNAME        ID  STATE   IDLE TIME  LOGON TIME\r\n"
      " bob                                       2  Disc         1:02  3/1/2026 8:00 AM\r\n"
      ">alice                 console             1  Active      none   3/1/2026 8:15 AM\r\n";
  EXPECT_EQ(activeSessionUserFrom(output), "alice");
  EXPECT_EQ(activeSessionUserFrom(" carol  rdp-tcp#0  3  ACTIVE  .  3/1/2026\n"), "carol");
  EXPECT_EQ(activeSessionUserFrom("No User exists for *\r\n"), "");
}

TEST(CurrentUser, PrefersSudoUser) {
  testing::EnvOverride env;
  env.set("SUDO_USER", "alice");
  EXPECT_EQ(currentUser(), "alice");
  // An empty variable counts as unset. The name then depends on the machine, so the test can ask
  // only that there is one.
  env.set("SUDO_USER", "");
  EXPECT_FALSE(currentUser().empty());
}

}  // namespace
}  // namespace nimbrel
