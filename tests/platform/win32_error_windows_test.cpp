// Win32 error codes become Errors of one kind whatever call failed: a missing file or folder
// is NotFound, as ENOENT is on POSIX.
#include "platform/win32_error_windows.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <utility>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

struct Case {
  const char* name;
  unsigned long code;
  ErrorKind kind;
};

TEST(Win32Error, KindAndMessageFollowTheCode) {
  const Case cases[] = {
      {"not found", ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},
      {"path not found", ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
      {"access denied", ERROR_ACCESS_DENIED, ErrorKind::Failed},
      {"other", ERROR_SHARING_VIOLATION, ErrorKind::Failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32ErrorKind(c.code), c.kind) << c.name;
    const std::string text = win32ErrorText(c.code);
    EXPECT_FALSE(text.empty()) << c.name;
    const Error e = win32Error("open", "C:\\x\\y", c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.message(), "open C:\\x\\y: " + text) << c.name;
    EXPECT_EQ(win32Error("open C:\\x\\y", c.code).message(), e.message()) << c.name;
  }
}

TEST(Win32Error, TextIsLowerCaseWithoutPeriodOrLineEnd) {
  const std::string text = win32ErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(text[0] >= 'A' && text[0] <= 'Z') << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_EQ(win32ErrorText(0x2000ABCD), "windows error " + std::to_string(0x2000ABCDul));
}

// What the system answers for a missing file and for a file in a missing folder is what the
// mapping calls not found.
TEST(Win32Error, MissingFileAndMissingFolderAreNotFound) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"not found", dir.file("missing")},
      {"path not found", dir.file("missing-folder\\file")},
  };
  for (const auto& c : cases) {
    const WinHandle h(CreateFileW(widen(c.path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_FALSE(h.valid()) << c.name;
    EXPECT_EQ(win32Error("open", c.path, GetLastError()).kind(), ErrorKind::NotFound) << c.name;
  }
}

TEST(WinHandle, ClosesOnceAndHandsOver) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    WinHandle first(raw);
    WinHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
  }
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags));  // closed when its owner went

  WinHandle kept(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(kept.valid());
  const HANDLE released = kept.release();
  kept.reset();
  EXPECT_TRUE(GetHandleInformation(released, &flags));  // a released handle stays open
  WinHandle again(released);

  WinHandle failedOpen(INVALID_HANDLE_VALUE);  // CreateFileW's failure is no handle
  EXPECT_FALSE(failedOpen.valid());
}

}  // namespace
}  // namespace nimbrel::platform
