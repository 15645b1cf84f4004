// Which places a SYSTEM (root) task may run a program from, on the development host.
#include "platform/program_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

constexpr uid_t kNobody = 65534;

TEST(ProgramPlace, OnlyRootsUnwritablePathsPass) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the places are made with root and another user as owner";
  struct Case {
    const char* name;
    unsigned above, folder, program;  // modes of <dir>/above, above/folder, folder/program
    const char* owned;                // which one belongs to another user, if any
    const char* refusal;              // empty: accepted
  };
  const Case cases[] = {
      {"root's, nobody else writes", 0755, 0755, 0755, "", ""},
      {"sticky folder above, as /tmp", 01777, 0755, 0755, "", ""},
      {"program others may write", 0755, 0755, 0757, "", "program can be written by group or others"},
      {"program the group may write", 0755, 0755, 0775, "", "program can be written by group or others"},
      {"folder others may write (Downloads)", 0755, 0777, 0755, "", "folder can be written by group or others"},
      {"sticky program folder still takes new files", 0755, 01777, 0755, "",
       "folder can be written by group or others"},
      {"folder above others may write", 0777, 0755, 0755, "", "above can be written by group or others"},
      {"program of another user", 0755, 0755, 0755, "program", "program is not owned by root"},
      {"folder of another user", 0755, 0755, 0755, "folder", "folder is not owned by root"},
      {"folder above of another user", 0755, 0755, 0755, "above", "above is not owned by root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string above = dir.file("above"), folder = above + "/folder", program = folder + "/program";
    ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(isOk(writeFile(program, "#!/bin/sh\n", 0700)));
    for (const auto& [path, mode] : {std::pair{program, c.program}, {folder, c.folder}, {above, c.above}}) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
      if (baseName(path) == c.owned) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
      }
    }
    Status st = checkProgramPlace(program);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().kind(), ErrorKind::Refused);
      EXPECT_NE(st.message().find(c.refusal), std::string::npos) << st.message();
    }
  }
}

TEST(ProgramPlace, ALinkOnTheWayIsRefused) {
  testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  ASSERT_TRUE(isOk(writeFile(dir.file("real/program"), "x", 0755)));
  ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("real/program").c_str(), dir.file("real/linked-program").c_str()), 0);
  for (const std::string& path : {dir.file("linked/program"), dir.file("real/linked-program")}) {
    Status st = checkProgramPlace(path);
    EXPECT_NE(st.message().find("is a link"), std::string::npos) << path << ": " << st.message();
  }
  EXPECT_FALSE(checkProgramPlace(dir.file("real/missing")).ok());
  EXPECT_FALSE(checkProgramPlace("relative/program").ok());
}

// The test program itself, built in the repository's tree, passes: so do the tests' setups.
TEST(ProgramPlace, TheBuildTreePasses) {
  if (::geteuid() != 0) GTEST_SKIP() << "the build tree belongs to root on the development host";
  auto own = ownProgramPath();
  ASSERT_TRUE(own.ok());
  Status st = checkProgramPlace(own.value);
  EXPECT_TRUE(st.ok()) << st.message();
}

}  // namespace
}  // namespace nimbrel::platform
