// Windows names the UTF-8 side cannot take as they are.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/handle_windows.h"
#include "platform/user_file.h"
#include "platform/wide_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

TEST(TempDirWindows, ALongTempPathIsReadWhole) {
  // 308 characters (3 + 300 + 5), more than MAX_PATH's 260, so a buffer of that fixed size could
  // not hold it.
  const std::string longPath = "C:\\" + std::string(300, 'x') + "\\temp";
  testing::EnvOverride env;
  env.set("TMP", longPath).set("TEMP", longPath);
  const std::string got = tempDir();
  // Only Wine's ntdll exports wine_get_version, so an empty result on real Windows still fails
  // below.
  if (got.empty() && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine's GetTempPathW ignores a TMP longer than MAX_PATH instead of asking for a larger buffer";
  EXPECT_EQ(got, longPath);
}

TEST(ListingWindows, NamesWithUnpairedSurrogatesAreLeftOut) {
  testing::TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("1.json"), "{}").ok());
  // 0xD800 is the first half of a surrogate pair and a dot follows it, so the name has no valid
  // UTF-8 form; the file must be made through the wide API.
  std::wstring bad = widen(dir.path()) + L"\\2" + wchar_t(0xD800) + L".json";
  WinHandle h(CreateFileW(bad.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  if (!h.valid())
    GTEST_SKIP() << "Wine keeps names as UTF-8 on the Unix side and cannot create one with an unpaired surrogate";
  // Share mode 0 keeps others from opening the file while this handle lives, so it is closed
  // before the folder is listed.
  h.reset();
  EXPECT_EQ(listDir(dir.path()).value, std::vector<std::string>{"1.json"});
  auto folder = UserFolder::open(dir.path());
  ASSERT_TRUE(folder.ok());
  auto listing = folder.value.list();
  ASSERT_TRUE(listing.ok());
  ASSERT_EQ(listing.value.entries.size(), 1u);
  EXPECT_EQ(listing.value.entries[0].name, "1.json");
  // listDir drops the name without a trace, while this listing counts it.
  EXPECT_EQ(listing.value.skipped, 1u);
}

}  // namespace
}  // namespace nimbrel::platform
