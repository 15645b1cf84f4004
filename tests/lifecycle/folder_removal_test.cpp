// The delayed deletion of the program folder: what cmd is given, and what it is never given.
#include "lifecycle/folder_removal.h"

#include <gtest/gtest.h>

#include "foundation/runner.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_folder.h"
#include "support/fake_tools.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using Args = std::vector<std::string>;

TEST(FolderRemoval, ArgumentsWaitThenDeleteTheQuotedFolder) {
  EXPECT_EQ(delayedRemovalArgs("C:\\Program Files\\Nimbrel"),
            (Args{"/c", "start", "", "/b", "cmd", "/c",
                  "ping -n 4 127.0.0.1 >nul & rmdir /s /q \"C:\\Program Files\\Nimbrel\""}));
}

// cmd reads its command line itself: the folder must arrive inside plain quotes, without the
// C runtime's backslash escapes, or rmdir gets a path that does not exist.
TEST(FolderRemoval, CmdGetsTheLineItReads) {
  Args argv{"C:\\Windows\\system32\\cmd.exe"};
  for (const auto& a : delayedRemovalArgs("C:\\Program Files\\Nimbrel")) argv.push_back(a);
  EXPECT_EQ(platform::cmdCommandLine(argv),
            "C:\\Windows\\system32\\cmd.exe /c start \"\" /b cmd /c "
            "\"ping -n 4 127.0.0.1 >nul & rmdir /s /q \"C:\\Program Files\\Nimbrel\"\"");
}

TEST(FolderRemoval, CmdMetacharactersAreFound) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:\\Program Files\\Nimbrel", false}, {"D:\\Tools\\Nimbrel", false}, {"C:\\Users\\ann-b\\Nimbrel", false},
      {"C:\\Program Files (x86)\\Nimbrel", true}, {"C:\\100%\\Nimbrel", true}, {"C:\\Hi!\\Nimbrel", true},
      {"C:\\a^b\\Nimbrel", true}, {"C:\\a\"b\\Nimbrel", true}, {"C:\\a<b\\Nimbrel", true},
      {"C:\\a>b\\Nimbrel", true}, {"C:\\a&b\\Nimbrel", true}, {"C:\\a|b\\Nimbrel", true}};
  for (const auto& [path, holds] : cases) EXPECT_EQ(holdsCmdMetacharacter(path), holds) << path;
}

// Polls the fake's record: the detached start does not wait for it.
std::vector<Args> callsWithin(const testing::FakeTools& tools, const std::string& name) {
  for (int i = 0; i < 100; ++i) {
    auto calls = tools.calls(name);
    if (!calls.empty()) return calls;
    platform::clock().sleepFor(std::chrono::milliseconds(50));
  }
  return {};
}

TEST(FolderRemoval, StartsCmdFromTheSystemFolder) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::FakeTools tools;
  tools.add("cmd", 0, "");
  ASSERT_TRUE(isOk(scheduleFolderRemoval("/opt/Nimbrel")));
  auto calls = callsWithin(tools, "cmd");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], delayedRemovalArgs("/opt/Nimbrel"));
}

TEST(FolderRemoval, PathWithAMetacharacterIsRefusedAndSaysSo) {
  if (!testing::FakeTools::available()) GTEST_SKIP() << "no fake tools on this platform";
  testing::FakeTools tools;
  tools.add("cmd", 0, "");
  Status st = scheduleFolderRemoval("C:\\a&calc\\Nimbrel");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "the folder C:\\a&calc\\Nimbrel was not deleted: its path holds one of the characters ( ) % ! ^ \" < > & | "
            "that the command interpreter would not take as part of a path; delete the folder by hand");
  platform::clock().sleepFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(tools.calls("cmd").empty());
}

// The system's own cmd reads the line that cmdCommandLine builds: the folder in plain quotes,
// with a blank in its path, is deleted after the pings.
TEST(FolderRemoval, SystemCmdDeletesTheQuotedFolder) {
  if (testing::FakeTools::available()) GTEST_SKIP() << "needs the system's cmd.exe";
  testing::TempDir dir;
  const std::string folder = platform::joinPath(platform::joinPath(dir.path(), "Program Files"), "Nimbrel");
  ASSERT_TRUE(isOk(platform::makeDirs(folder)));
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(folder, "nimbrel-agent.exe"), "x")));
  platform::ProcessOptions options;
  options.workingDir = platform::systemFolder();
  options.cmdQuoting = true;
  ASSERT_TRUE(isOk(platform::startDetached(toolPath(tools::kCmd),
                                           {"/c", "ping -n 2 127.0.0.1 >nul & rmdir /s /q \"" + folder + "\""}, options)));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    platform::clock().sleepFor(std::chrono::milliseconds(100));
    gone = !platform::fileExists(folder);
  }
  EXPECT_TRUE(gone) << folder;
}

}  // namespace
}  // namespace nimbrel
