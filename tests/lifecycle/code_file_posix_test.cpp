// A code.txt that someone planted as a link or a FIFO is not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lifecycle/install_sources.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(CodeFilePosix, LinksAndFifosAreNotFollowed) {
  testing::TempDir dir;
  ASSERT_TRUE(isOk(platform::writeFile(dir.file("elsewhere.txt"), "EVIL https://evil.example")));
  ASSERT_EQ(::symlink(dir.file("elsewhere.txt").c_str(), dir.file("code.txt").c_str()), 0);
  EXPECT_FALSE(readCodeFile(dir.path()).has_value());
  ASSERT_EQ(::unlink(dir.file("code.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("code.txt").c_str(), 0600), 0);
  EXPECT_FALSE(readCodeFile(dir.path()).has_value());  // and returns at once instead of waiting for a writer
}

}  // namespace
}  // namespace nimbrel
