// The delayed deletion of the program folder: what cmd is given, and what it is never given.
#include "lifecycle/folder_removal.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/windows_command_line.h"
#include "support/test_env.h"
#include "support/tool_recorder.h"

namespace nimbrel {
namespace {

using Args = std::vector<std::string>;

// The outer cmd only runs start, which launches a second cmd without a new window and returns. The
// empty argument is the window title; without it start could take a quoted argument for the title.
// Four pings to the loopback address, about a second apart, give roughly three seconds before
// rmdir runs, and the ampersand lets it run whatever ping returns.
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
  // Two arguments are wrapped here: the empty title and the last one, which holds blanks. Its
  // inner quotes stay unescaped, so the line ends in two quotes, the first closing the folder and
  // the second the whole inner command.
  EXPECT_EQ(platform::cmdCommandLine(argv),
            "C:\\Windows\\system32\\cmd.exe /c start \"\" /b cmd /c "
            "\"ping -n 4 127.0.0.1 >nul & rmdir /s /q \"C:\\Program Files\\Nimbrel\"\"");
}

// Blanks, hyphens, colons and backslashes pass. Parentheses count as metacharacters, so a folder
// under Program Files (x86) is turned down as well.
TEST(FolderRemoval, CmdMetacharactersAreFound) {
  const std::vector<std::pair<std::string, bool>> cases = {{"C:\\Program Files\\Nimbrel", false},
                                                           {"D:\\Tools\\Nimbrel", false},
                                                           {"C:\\Users\\ann-b\\Nimbrel", false},
                                                           {"C:\\Program Files (x86)\\Nimbrel", true},
                                                           {"C:\\100%\\Nimbrel", true},
                                                           {"C:\\Hi!\\Nimbrel", true},
                                                           {"C:\\a^b\\Nimbrel", true},
                                                           {"C:\\a\"b\\Nimbrel", true},
                                                           {"C:\\a<b\\Nimbrel", true},
                                                           {"C:\\a>b\\Nimbrel", true},
                                                           {"C:\\a&b\\Nimbrel", true},
                                                           {"C:\\a|b\\Nimbrel", true}};
  for (const auto& [path, holds] : cases) EXPECT_EQ(holdsCmdMetacharacter(path), holds) << path;
}

TEST(FolderRemoval, StartsCmdDetachedWithItsOwnQuoting) {
  testing::ToolRecorder tools;
  ASSERT_TRUE(isOk(scheduleFolderRemoval("/opt/Nimbrel")));
  // The recorder keeps a launch as one list, the program name first and its arguments after it.
  std::vector<Args> want{{"cmd"}};
  for (const auto& a : delayedRemovalArgs("/opt/Nimbrel")) want[0].push_back(a);
  EXPECT_EQ(tools.detached(), want);
  ASSERT_EQ(tools.detachedOptions().size(), 1u);
  EXPECT_TRUE(tools.detachedOptions()[0].cmdQuoting);
  EXPECT_TRUE(tools.calls().empty()) << "nothing waits for it";
}

TEST(FolderRemoval, PathWithAMetacharacterIsRefusedAndSaysSo) {
  testing::ToolRecorder tools;
  Status st = scheduleFolderRemoval("C:\\a&calc\\Nimbrel");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "the folder C:\\a&calc\\Nimbrel was not deleted: its path holds one of the characters ( ) % ! ^ \" < > & | "
            "that the command interpreter would not take as part of a path; delete the folder by hand");
  // Both lists must stay empty, because the path is judged before any process is started, detached
  // or waited for.
  EXPECT_TRUE(tools.detached().empty());
  EXPECT_TRUE(tools.calls().empty());
}

}  // namespace
}  // namespace nimbrel
