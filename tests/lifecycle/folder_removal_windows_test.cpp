// The system's own cmd reads the line that cmdCommandLine builds: the folder in plain quotes,
// with a blank in its path, is deleted after the pings.
#include <gtest/gtest.h>

#include "foundation/runner.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/system_folder.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(FolderRemoval, SystemCmdDeletesTheQuotedFolder) {
  testing::TempDir dir;
  const std::string folder = platform::joinPath(platform::joinPath(dir.path(), "Program Files"), "Nimbrel");
  ASSERT_TRUE(isOk(platform::makeDirs(folder)));
  ASSERT_TRUE(isOk(platform::writeFile(platform::joinPath(folder, "nimbrel-agent.exe"), "x")));
  platform::ProcessOptions options;
  options.workingDir = platform::systemFolder();
  options.cmdQuoting = true;
  ASSERT_TRUE(isOk(platform::startDetached(
      toolPath(tools::kCmd), {"/c", "ping -n 2 127.0.0.1 >nul & rmdir /s /q \"" + folder + "\""}, options)));
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    platform::clock().sleepFor(std::chrono::milliseconds(100));
    gone = !platform::fileExists(folder);
  }
  EXPECT_TRUE(gone) << folder;
}

}  // namespace
}  // namespace nimbrel
