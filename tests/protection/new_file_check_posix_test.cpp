#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "protection/new_file_check.h"
#include "protection/protection_state.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// These checks run to their end: nothing stops them.
const platform::StopToken never;

using testing::AgentSandbox;
using testing::TempDir;

// Links, FIFOs and hard links in a user's folder are neither followed nor read: a user could
// otherwise make the agent hash (and quarantine) files of other accounts.
TEST(NewFileCheckPosix, LinksAndSpecialFilesAreSkipped) {
  AgentSandbox sandbox;
  TempDir downloads, outside;
  sandbox.env.set("NIMBREL_SCAN_DIRS", downloads.path());
  protection().update([](ProtectShared& s) { s = ProtectShared{}; });
  const std::string secret = platform::joinPath(outside.path(), "secret.txt");
  ASSERT_TRUE(isOk(platform::writeFile(secret, "not for the agent")));
  ASSERT_TRUE(isOk(platform::makeDirs(platform::joinPath(outside.path(), "folder"))));
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(outside.path(), "folder/inner.txt"), "inner")));
  const std::string d = downloads.path();
  ASSERT_EQ(::symlink(secret.c_str(), (d + "/file-link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((outside.path() + "/folder").c_str(), (d + "/folder-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((d + "/pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::link(secret.c_str(), (d + "/hard.txt").c_str()), 0);
  ASSERT_TRUE(isOk(platform::writeFile(d + "/plain.txt", "plain")));
  checkNewFiles(Config{}, never);
  const ProtectState s = protection().snapshot().state;
  EXPECT_EQ(s.checked.size(), 1u);
  EXPECT_EQ(s.checked.count(d + "/plain.txt"), 1u);
  // A link in place of the scanned folder itself is not entered either.
  TempDir linkHome;
  const std::string linked = linkHome.path() + "/Downloads";
  ASSERT_EQ(::symlink(outside.path().c_str(), linked.c_str()), 0);
  sandbox.env.set("NIMBREL_SCAN_DIRS", linked);
  protection().update([](ProtectShared& st) { st = ProtectShared{}; });
  checkNewFiles(Config{}, never);
  EXPECT_TRUE(protection().snapshot().state.checked.empty());
  protection().update([](ProtectShared& st) { st = ProtectShared{}; });
}

}  // namespace
}  // namespace nimbrel
