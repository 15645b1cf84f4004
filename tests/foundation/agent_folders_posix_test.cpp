#include "foundation/agent_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/paths.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

unsigned modeOf(const std::string& path) {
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
  EXPECT_EQ(modeOf(platform::joinPath(box.dataDir(), "replies")), 01733u);

  const std::string other = platform::joinPath(box.dir.file("other"), "agent.json");
  setConfigPath(other);
  ASSERT_TRUE(isOk(ensureStateFolder()));
  EXPECT_EQ(modeOf(platform::dirName(other)), 0700u);
  ASSERT_TRUE(isOk(ensureDataFolder()));
  EXPECT_EQ(modeOf(box.dataDir()), 0755u);
}

TEST(AgentFolders, LinkedRepliesFolderIsRefused) {
  testing::AgentSandbox box;
  ASSERT_EQ(::symlink(box.dir.path().c_str(), platform::joinPath(box.dataDir(), "replies").c_str()), 0);
  EXPECT_FALSE(ensureRepliesFolder().ok());
}

}  // namespace
}  // namespace nimbrel
