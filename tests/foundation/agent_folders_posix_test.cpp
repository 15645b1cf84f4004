/*
 * Runs the folder-making functions in a sandbox and checks with lstat what they leave on disk: the
 * permission bits, and a real directory where a file or link stood before. The mode of a folder
 * depends on whether it is the shared data folder or a separate one for the state file, which
 * setConfigPath selects. The link tests also look at the link's target, which must stay as it was.
 */
#include "foundation/agent_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

unsigned modeOf(const std::string& path) {
  // lstat describes a link itself, where stat would describe its target. The mask 07777 keeps the
  // sticky bit along with the permissions.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AgentFolders, SharedFolderByDefaultPrivateStateFolderElsewhere) {
  testing::AgentSandbox box;
  ASSERT_TRUE(isOk(ensureStateFolder()));
  ASSERT_TRUE(isOk(ensureRepliesFolder()));
  // By default the state file sits in the data folder, which the status icon must enter.
  EXPECT_EQ(modeOf(box.dataDir()), 0755u);
  // Sticky, with write and enter but no read for group and others: they can drop a file here but
  // can't list the folder or delete another user's file.
  EXPECT_EQ(modeOf(platform::joinPath(box.dataDir(), "replies")), 01733u);

  const std::string other = platform::joinPath(box.dir.file("other"), "agent.json");
  setConfigPath(other);
  ASSERT_TRUE(isOk(ensureStateFolder()));
  EXPECT_EQ(modeOf(platform::dirName(other)), 0700u);
  ASSERT_TRUE(isOk(ensureDataFolder()));
  EXPECT_EQ(modeOf(box.dataDir()), 0755u);
}

TEST(AgentFolders, ALinkedRepliesFolderIsMovedAsideNotFollowed) {
  testing::AgentSandbox box;
  const std::string replies = platform::joinPath(box.dataDir(), "replies");
  ASSERT_EQ(::symlink(box.dir.path().c_str(), replies.c_str()), 0);
  // Taken before the call, so a chmod that went through the link would show up in the last check.
  const unsigned targetMode = modeOf(box.dir.path());
  ASSERT_TRUE(isOk(ensureRepliesFolder()));
  struct stat st {};
  ASSERT_EQ(::lstat(replies.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(modeOf(replies), 01733u);
  EXPECT_EQ(modeOf(box.dir.path()), targetMode);
}

// A file or a link where %ProgramData%\Nimbrel belongs, made before the installation.
TEST(AgentFolders, ADataFolderSquattedByAFileOrLinkIsMadeAnyway) {
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    testing::AgentSandbox box;
    // The sandbox has already made the data folder, and its name must be free before a file or
    // link can take it.
    ASSERT_TRUE(isOk(platform::removeEmptyDir(box.dataDir())));
    testing::TempDir elsewhere;
    if (link) {
      ASSERT_EQ(::symlink(elsewhere.path().c_str(), box.dataDir().c_str()), 0);
    } else {
      ASSERT_TRUE(isOk(platform::writeFile(box.dataDir(), "squatted")));
    }
    ASSERT_TRUE(isOk(ensureAgentFolders()));
    struct stat st {};
    ASSERT_EQ(::lstat(box.dataDir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Folders created through the link would appear here.
    EXPECT_TRUE(platform::listDir(elsewhere.path()).value.empty());
  }
}

}  // namespace
}  // namespace nimbrel
