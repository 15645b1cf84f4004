// The running program's file, held open for a copy of itself.
#include "platform/program_image.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

TEST(ProgramImage, ReadsTheRunningProgramWholeThroughItsHandle) {
  auto image = ProgramImage::open();
  ASSERT_TRUE(image.ok()) << image.status.message();
  auto own = ownProgramPath();
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(image.value.path(), own.value);
  auto bytes = image.value.read(1ull << 30);
  ASSERT_TRUE(bytes.ok()) << bytes.status.message();
  EXPECT_EQ(bytes.value, readFile(own.value, nullptr, 1ull << 30).value);
  EXPECT_FALSE(image.value.read(bytes.value.size() - 1).ok());
  // Read twice through one handle, each time from the start.
  EXPECT_EQ(image.value.read(1ull << 30).value.size(), bytes.value.size());
}

// What stands at the program's path after a swap is another file, however alike.
TEST(ProgramImage, AnotherFileAtThePathIsRefused) {
  testing::TempDir dir;
  auto own = ownProgramPath();
  ASSERT_TRUE(own.ok());
  const std::string copy = dir.file("copy-of-the-program");
  ASSERT_TRUE(isOk(writeFile(copy, readFile(own.value, nullptr, 1ull << 30).value, 0755)));
  auto image = ProgramImage::openPath(copy);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.status.error().kind(), ErrorKind::Refused);
  EXPECT_NE(image.status.message().find("is not the program that runs"), std::string::npos) << image.status.message();
  EXPECT_FALSE(ProgramImage::openPath(dir.file("missing")).ok());
}

}  // namespace
}  // namespace nimbrel::platform
