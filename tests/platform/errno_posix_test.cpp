// errno values become Errors of one kind whatever call failed: a missing file or folder is
// NotFound, as it is on Windows.
#include "platform/errno_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/fd_posix.h"
#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

struct Case {
  const char* name;
  int err;
  ErrorKind kind;
  const char* message;
};

TEST(ErrnoError, KindAndMessageFollowTheCode) {
  const Case cases[] = {
      {"not found", ENOENT, ErrorKind::NotFound, "open /x/y: No such file or directory"},
      {"a file on the way", ENOTDIR, ErrorKind::Failed, "open /x/y: Not a directory"},
      {"access denied", EACCES, ErrorKind::Failed, "open /x/y: Permission denied"},
      {"other", EIO, ErrorKind::Failed, "open /x/y: Input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errnoKind(c.err), c.kind) << c.name;
    const Error e = errnoError("open", "/x/y", c.err);
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(errnoError("open /x/y", c.err).message(), c.message) << c.name;
  }
}

// What the system answers for a missing file and for a file in a missing folder is what the
// mapping calls not found.
TEST(ErrnoError, MissingFileAndMissingFolderAreNotFound) {
  testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("file"), "x", 0600).ok());
  const struct {
    const char* name;
    std::string path;
    ErrorKind kind;
  } cases[] = {
      {"not found", dir.file("missing"), ErrorKind::NotFound},
      {"path not found", dir.file("missing-folder/file"), ErrorKind::NotFound},
      {"a file on the way", dir.file("file/inside"), ErrorKind::Failed},
  };
  for (const auto& c : cases) {
    const UniqueFd fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_FALSE(fd.valid()) << c.name;
    EXPECT_EQ(errnoError("open", c.path, errno).kind(), c.kind) << c.name;
  }
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int readEnd = ends[0];
  {
    UniqueFd first(readEnd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), readEnd);
    UniqueFd writer(ends[1]);
  }
  EXPECT_EQ(::fcntl(readEnd, F_GETFD), -1);  // closed when its owner went
  EXPECT_EQ(errno, EBADF);

  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd kept(ends[0]);
  const int released = kept.release();
  EXPECT_FALSE(kept.valid());
  kept.reset();
  EXPECT_NE(::fcntl(released, F_GETFD), -1);  // a released descriptor stays open
  UniqueFd again(released), writer(ends[1]);
}

// An owner often closes on the way out of a failed call, whose errno is still to be read.
TEST(UniqueFd, AFailedCloseLeavesErrnoAsItWas) {
  UniqueFd never(1 << 20);  // beyond any descriptor this process has: its close fails
  errno = ENOENT;
  never.reset();
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace nimbrel::platform
