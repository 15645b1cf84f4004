// While the installer holds its own file, nobody may change or rename it.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/handle_windows.h"
#include "platform/program_data.h"
#include "platform/program_image.h"
#include "platform/wide_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

TEST(ProgramImageOnWindows, NoWriterOrRenamerCanOpenTheHeldFile) {
  auto image = ProgramImage::open();
  ASSERT_TRUE(image.ok()) << image.status.message();
  // A rename opens the file for delete access first; a writer for write access.
  for (DWORD access : {static_cast<DWORD>(DELETE), static_cast<DWORD>(GENERIC_WRITE)}) {
    SCOPED_TRACE(access);
    WinHandle other(CreateFileW(widen(image.value.path()).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    EXPECT_FALSE(other.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_FALSE(MoveFileExW(widen(image.value.path()).c_str(), widen(image.value.path() + ".old").c_str(), 0));
}

// %ProgramData% is the caller's to set; the known folder is the system's.
TEST(ProgramDataOnWindows, TheVariableDoesNotMoveTheFolder) {
  testing::EnvOverride env;
  auto before = programDataFolder();
  ASSERT_TRUE(before.ok()) << before.status.message();
  env.set("ProgramData", "C:\\elsewhere");
  auto after = programDataFolder();
  ASSERT_TRUE(after.ok()) << after.status.message();
  EXPECT_EQ(after.value, before.value);
  EXPECT_NE(after.value, "C:\\elsewhere");
}

}  // namespace
}  // namespace nimbrel::platform
