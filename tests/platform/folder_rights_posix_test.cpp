/*
 * Checks the POSIX rights of the agent's folders and private files by preparing an entry in a
 * temporary folder, calling the helper, and reading owner and mode back with lstat. The finding
 * returned must match what was there before: nothing, a folder with wrong rights, another user's
 * folder, or a link or file in its place. Where a link is involved, the tests also look at its
 * target, which must come through unchanged. Cases that need a foreign owner depend on running as
 * root.
 */
#include "platform/folder_rights.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

// Serves as both user and group id of a foreign owner; giving a file away to it takes root.
constexpr uid_t kNobody = 65534;

struct Owned {
  uid_t uid;
  unsigned mode;
};

// Uses lstat so that a link is described itself, not its target. The mask drops the file type but
// keeps the setuid, setgid and sticky bits: a folder's 040700 becomes 0700, and 01733 stays whole.
// If lstat fails, the test is marked failed and zeros come back.
Owned ownerAndMode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
}

struct AccessCase {
  FolderAccess access;
  unsigned mode;
};
// In 01733 group and others may enter and create entries but not list them, and the sticky bit
// keeps users from removing each other's files.
const AccessCase kAccessCases[] = {
    {FolderAccess::Private, 0700},
    {FolderAccess::UsersRead, 0755},
    {FolderAccess::UsersWrite, 01733},
};

TEST(AgentFolder, IsCreatedWithItsModeAndMissingParents) {
  for (const auto& c : kAccessCases) {
    testing::TempDir dir;
    // Neither "a" nor "b" exists yet, so the call has to make the parent too.
    const std::string path = joinPath(dir.file("a"), "b");
    auto found = ensureAgentFolder(path, c.access);
    ASSERT_TRUE(isOk(found.status));
    EXPECT_EQ(found.value, FolderFinding::Created);
    EXPECT_EQ(ownerAndMode(path).mode, c.mode);
    EXPECT_EQ(ownerAndMode(path).uid, ::geteuid());
    EXPECT_EQ(ensureAgentFolder(path, c.access).value, FolderFinding::Kept);
  }
}

TEST(AgentFolder, WiderModeOfOurOwnFolderIsReset) {
  for (const auto& c : kAccessCases) {
    testing::TempDir dir;
    const std::string path = dir.file("state");
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // A separate chmod is needed because the umask trims the mode given to mkdir. The extra setgid
    // bit must go as well, since the whole mode is compared afterwards.
    ASSERT_EQ(::chmod(path.c_str(), 02777), 0);
    auto found = ensureAgentFolder(path, c.access);
    ASSERT_TRUE(isOk(found.status));
    EXPECT_EQ(found.value, FolderFinding::Repaired);
    EXPECT_EQ(ownerAndMode(path).mode, c.mode);
  }
}

TEST(AgentFolder, FolderMadeByAnotherUserBeforeTheInstallGetsRootAsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give a folder to another user and take it back";
  for (const auto& c : kAccessCases) {
    testing::TempDir dir;
    const std::string path = dir.file("Nimbrel");
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    auto found = ensureAgentFolder(path, c.access);
    ASSERT_TRUE(isOk(found.status));
    EXPECT_EQ(found.value, FolderFinding::OwnerReplaced);
    EXPECT_EQ(ownerAndMode(path).uid, 0u);
    EXPECT_EQ(ownerAndMode(path).mode, c.mode);
  }
}

TEST(AgentFolder, RefusesALinkOrAFileInItsPlaceAndLeavesTheTargetAlone) {
  testing::TempDir dir;
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file("linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_TRUE(isOk(writeFile(dir.file("file"), "x")));
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"linked", "is a link, not a folder"},
      {"dangling", "is a link, not a folder"},
      {"file", "is not a folder"},
  };
  for (const auto& c : cases) {
    // With no third argument the call refuses whatever is not a folder; the next test passes
    // MoveAside for the same three entries.
    auto found = ensureAgentFolder(dir.file(c.name), FolderAccess::Private);
    ASSERT_FALSE(found.ok()) << c.name;
    EXPECT_NE(found.status.message().find(c.message), std::string::npos) << found.status.message();
  }
  EXPECT_EQ(ownerAndMode(elsewhere).mode, 0777u);
  // Had the dangling link been followed, the folder could have been created at its target.
  EXPECT_FALSE(fileExists(dir.file("nowhere")));
}

// Anyone may have put a link or a file where the folder belongs before the agent came: it is
// moved aside as it is (the link, not its target) and the folder made in its place.
TEST(AgentFolder, MovesALinkOrAFileInItsPlaceAsideAndLeavesTheTargetAlone) {
  testing::TempDir dir;
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir.file("linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_TRUE(isOk(writeFile(dir.file("file"), "x")));
  for (const char* name : {"linked", "dangling", "file"}) {
    SCOPED_TRACE(name);
    struct stat before {};
    // Taken before the call, and of the link itself, so that its inode number can be looked for
    // afterwards.
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &before), 0);
    auto found = ensureAgentFolder(dir.file(name), FolderAccess::Private, InPlaceOfFolder::MoveAside);
    ASSERT_TRUE(found.ok()) << found.status.message();
    EXPECT_EQ(found.value, FolderFinding::Replaced);
    struct stat now {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &now), 0);
    EXPECT_TRUE(S_ISDIR(now.st_mode));
    EXPECT_EQ(ownerAndMode(dir.file(name)).mode, 0700u);
    // The entry that stood there is beside it, unchanged.
    bool kept = false;
    for (const auto& entry : listDir(dir.path()).value) {
      struct stat aside {};
      // Only the start of the new name is checked, such as "linked.untrusted-", as the rest is
      // left open. A rename keeps the inode number, so an equal one means that the very entry was
      // moved, not copied or made anew.
      if (entry.rfind(std::string(name) + ".untrusted-", 0) == 0 && ::lstat(dir.file(entry).c_str(), &aside) == 0)
        kept = aside.st_ino == before.st_ino;
    }
    EXPECT_TRUE(kept);
  }
  EXPECT_EQ(ownerAndMode(elsewhere).mode, 0777u);
  EXPECT_FALSE(fileExists(dir.file("nowhere")));
  // The folder now there is kept as it is the next time.
  EXPECT_EQ(ensureAgentFolder(dir.file("linked"), FolderAccess::Private, InPlaceOfFolder::MoveAside).value,
            FolderFinding::Kept);
}

TEST(PrivateFileRights, MakeTheFileOwnerOnly) {
  testing::TempDir dir;
  const std::string path = dir.file("agent.json.tmp");
  ASSERT_TRUE(isOk(writeFile(path, "{}", 0644)));
  // As root the file starts with a foreign owner, so the owner check below proves a change.
  // Without root the file is already ours and only the mode is put to the test.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_TRUE(isOk(applyPrivateFileRights(path)));
  EXPECT_EQ(ownerAndMode(path).mode, 0600u);
  EXPECT_EQ(ownerAndMode(path).uid, ::geteuid());
}

TEST(PrivateFileRights, RefuseLinksHardLinksAndFifosWithoutTouchingTheTarget) {
  testing::TempDir dir;
  const std::string target = dir.file("target");
  ASSERT_TRUE(isOk(writeFile(target, "secret", 0644)));
  ASSERT_EQ(::symlink(target.c_str(), dir.file("symlink").c_str()), 0);
  // A plain open of a FIFO for reading waits for a writer, so a helper that opened it that way
  // would hang here instead of refusing.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_TRUE(isOk(writeFile(dir.file("twice"), "x", 0644)));
  ASSERT_EQ(::link(dir.file("twice").c_str(), dir.file("hardlink").c_str()), 0);
  for (const char* name : {"symlink", "fifo", "hardlink"}) {
    EXPECT_FALSE(applyPrivateFileRights(dir.file(name)).ok()) << name;
  }
  EXPECT_EQ(ownerAndMode(target).mode, 0644u);
  // Both hard-linked names share one inode, so a mode changed through "hardlink" would show up
  // here.
  EXPECT_EQ(ownerAndMode(dir.file("twice")).mode, 0644u);
}

}  // namespace
}  // namespace nimbrel::platform
