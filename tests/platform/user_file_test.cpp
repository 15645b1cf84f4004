#include "platform/user_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

struct Folder {
  testing::TempDir dir;
  UserFolder open() {
    auto f = UserFolder::open(dir.path());
    EXPECT_TRUE(f.ok()) << f.status.message();
    return std::move(f.value);
  }
};

TEST(UserFile, RefusesWhatIsNotAPlainFileWithOneLink) {
  Folder f;
  ASSERT_TRUE(makeDirs(f.dir.file("sub.json")).ok());
  ASSERT_TRUE(writeFile(f.dir.file("twice.json"), "x").ok());
  std::filesystem::create_hard_link(f.dir.file("twice.json"), f.dir.file("twice-too.json"));
  struct Case {
    const char* name;
    const char* refusal;
  };
  const Case cases[] = {
      {"sub.json", "is a folder"},
      {"twice.json", "has 2 links"},
      {"..", "not a plain file name"},
      {"a/b", "not a plain file name"},
  };
  UserFolder folder = f.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = folder.openForReading(c.name);
    ASSERT_FALSE(file.ok());
    EXPECT_NE(file.status.message().find(c.refusal), std::string::npos) << file.status.message();
  }
  // A file that is not refused reads; one larger than the limit does not.
  ASSERT_TRUE(writeFile(f.dir.file("plain.json"), "12345").ok());
  auto plain = folder.openForReading("plain.json");
  ASSERT_TRUE(plain.ok()) << plain.status.message();
  EXPECT_EQ(plain.value.read(5).value, "12345");
  auto over = plain.value.read(4);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.status.message().find("larger than 4 bytes"), std::string::npos) << over.status.message();
  EXPECT_EQ(plain.value.readTail(2).value, "45");
}

TEST(UserFile, DeletesAndRenamesThroughTheHandle) {
  Folder f;
  ASSERT_TRUE(writeFile(f.dir.file("a"), "first").ok());
  ASSERT_TRUE(writeFile(f.dir.file("old"), "replaced").ok());
  {
    UserFolder folder = f.open();
    auto a = folder.openForReading("a");
    ASSERT_TRUE(a.ok()) << a.status.message();
    ASSERT_TRUE(a.value.renameTo("old").ok());
    EXPECT_EQ(readFile(f.dir.file("old")).value, "first");
    ASSERT_TRUE(a.value.remove().ok());
  }
  // Windows removes the name when the last handle is closed.
  EXPECT_EQ(listDir(f.dir.path()).value, std::vector<std::string>{});
}

TEST(UserFile, WritingReplacesAPlantedHardLinkAndKeepsTheOtherName) {
  Folder f;
  ASSERT_TRUE(writeFile(f.dir.file("elsewhere"), "keep me").ok());
  std::filesystem::create_hard_link(f.dir.file("elsewhere"), f.dir.file("status.json"));
  UserFolder folder = f.open();
  UserFolder::WriteNote note;
  auto file = folder.openForWriting("status.json", 0644, &note);
  ASSERT_TRUE(file.ok()) << file.status.message();
  EXPECT_EQ(note.replacedBecause, "has 2 links");
  EXPECT_TRUE(note.created);
  ASSERT_TRUE(file.value.overwrite("new").ok());
  ASSERT_TRUE(file.value.append("+more").ok());
  EXPECT_EQ(readFile(f.dir.file("status.json")).value, "new+more");
  EXPECT_EQ(readFile(f.dir.file("elsewhere")).value, "keep me");
}

TEST(UserFile, TemporaryFilesHaveFreshNames) {
  Folder f;
  UserFolder folder = f.open();
  auto one = folder.createTemporary("agent.json", 0600);
  auto two = folder.createTemporary("agent.json", 0600);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one.value.name(), two.value.name());
  EXPECT_EQ(one.value.name().rfind("agent.json.nimbrel-tmp-", 0), 0u) << one.value.name();
}

TEST(UserFolder, RefusesAFileAsFolder) {
  testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("f"), "x").ok());
  EXPECT_FALSE(UserFolder::open(dir.file("f")).ok());
  EXPECT_TRUE(UserFolder::open(dir.file("missing")).status.is(ErrorKind::NotFound));
}

}  // namespace
}  // namespace nimbrel::platform
