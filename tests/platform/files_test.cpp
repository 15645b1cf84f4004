/*
 * Runs the file helpers on real files, each test in a temporary folder of its own: atomic
 * replacement, the clearing of leftover temporaries, and reads with a missing flag and a size
 * limit. Age is played with a fake clock set from a file's own modification time, so no test
 * sleeps.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

TEST(ReplaceFileAtomically, ReplacesAndKeepsTheMode) {
  testing::TempDir dir;
  const std::string path = dir.file("hosts");
  ASSERT_TRUE(isOk(replaceFileAtomically(path, "new file\n", 0644, true)));
  EXPECT_EQ(readFile(path).value, "new file\n");
  if (pathSeparator() == '/') {
    ASSERT_TRUE(isOk(setMode(path, 0640)));
    // The argument says 0644 while the file has 0640, so reading 0640 back shows that an existing
    // file's mode wins over the argument.
    ASSERT_TRUE(isOk(replaceFileAtomically(path, "second\n", 0644, true)));
    EXPECT_EQ(fileInfo(path)->mode, 0640u);
  }
  EXPECT_EQ(readFile(path).value, pathSeparator() == '/' ? "second\n" : "new file\n");
  EXPECT_EQ(listDir(dir.path()).value, std::vector<std::string>{"hosts"});
}

TEST(ReplaceFileAtomically, ClearsTemporariesThatKilledWritersLeft) {
  testing::TempDir dir;
  const std::string path = dir.file("hosts");
  ASSERT_TRUE(isOk(writeFile(dir.file("hosts.nimbrel-tmp-4242"), "half")));
  ASSERT_TRUE(isOk(writeFile(dir.file("other.nimbrel-tmp-1"), "not ours")));
  {
    testing::FakeClock later(fileInfo(dir.file("hosts.nimbrel-tmp-4242"))->modifiedUnix + 60);
    ASSERT_TRUE(isOk(replaceFileAtomically(path, "x", 0644, true)));
    EXPECT_TRUE(fileExists(dir.file("hosts.nimbrel-tmp-4242")));  // may still be in use
  }
  // At 60 seconds the leftover stayed; at 601 it goes. The other file is about as old but carries
  // another target's name, so age alone is not enough.
  testing::FakeClock muchLater(fileInfo(dir.file("hosts.nimbrel-tmp-4242"))->modifiedUnix + 601);
  ASSERT_TRUE(isOk(replaceFileAtomically(path, "y", 0644, true)));
  EXPECT_FALSE(fileExists(dir.file("hosts.nimbrel-tmp-4242")));
  EXPECT_TRUE(fileExists(dir.file("other.nimbrel-tmp-1")));
}

TEST(ReadFile, ReportsAMissingFileApartFromOtherErrors) {
  testing::TempDir dir;
  bool missing = false;
  EXPECT_FALSE(readFile(dir.file("nope"), &missing).ok());
  EXPECT_TRUE(missing);
  ASSERT_TRUE(isOk(writeFile(dir.file("f"), std::string(200000, 'a'))));
  // The flag is still true from the first read, so false here shows that the call itself clears
  // it.
  auto limited = readFile(dir.file("f"), &missing, 1000);
  EXPECT_FALSE(missing);
  EXPECT_EQ(limited.value.size(), 1000u);
}

}  // namespace
}  // namespace nimbrel::platform
