// The hosts file under Windows' rules: other programs hold it open, and its security
// descriptor belongs to it.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/wide_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

std::string daclOf(const std::string& path) {
  WinHandle h(CreateFileW(widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) return "cannot open";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return "no descriptor";
  wchar_t* text = nullptr;
  std::string out = "not convertible";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    out = narrow(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

TEST(ReplaceFileWindows, FileHeldOpenWithoutDeleteSharingKeepsItsContentAndTheErrorSaysWhy) {
  testing::TempDir dir;
  testing::FakeClock clock(1767225600);  // the retries wait on the clock: no real second passes
  const std::string path = dir.file("hosts");
  ASSERT_TRUE(writeFile(path, "127.0.0.1 localhost\n").ok());
  WinHandle holder(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  Status st = replaceFileAtomically(path, "new content\n", 0644, /*keepAttributes=*/true);
  holder.reset();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("replace " + path + ": "), std::string::npos) << st.message();
  EXPECT_NE(st.message().find("; the file was left as it was"), std::string::npos) << st.message();
  EXPECT_EQ(st.message().find("administrator"), std::string::npos) << st.message();
  EXPECT_EQ(readFile(path).value, "127.0.0.1 localhost\n");
  EXPECT_EQ(listDir(dir.path()).value, std::vector<std::string>{"hosts"}) << "temporary or backup file left behind";
  std::printf("replace of a held hosts file: %s\n", st.message().c_str());

  // Once it is let go, the same replace works.
  ASSERT_TRUE(replaceFileAtomically(path, "new content\n", 0644, true).ok());
  EXPECT_EQ(readFile(path).value, "new content\n");
}

TEST(ReplaceFileWindows, ReplaceKeepsTheSecurityDescriptor) {
  testing::TempDir dir;
  const std::string path = dir.file("hosts");
  ASSERT_TRUE(writeFile(path, "old\n").ok());
  // SYSTEM and Administrators full control, Users read: the hosts file's own rights.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)",
                                                                   SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  DWORD set = SetNamedSecurityInfoW(widen(path).data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr);
  LocalFree(sd);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
  const std::string before = daclOf(path);

  ASSERT_TRUE(replaceFileAtomically(path, "new\n", 0644, /*keepAttributes=*/true).ok());
  EXPECT_EQ(readFile(path).value, "new\n");
  EXPECT_EQ(daclOf(path), before);
  if (before.find("(A;;FR;;;BU)") == std::string::npos)
    GTEST_SKIP() << "this Wine does not keep a file's security descriptor (it reads back " << before
                 << ", made from the Unix mode), so that ReplaceFileW keeps it cannot be shown here";
}

}  // namespace
}  // namespace nimbrel::platform
