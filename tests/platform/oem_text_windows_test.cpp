#include <windows.h>

#include <gtest/gtest.h>

#include "foundation/runner.h"
#include "platform/oem_text.h"
#include "platform/tool_output.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

// Byte 0x82 is "é" in the OEM code pages of Western Europe and America (437, 850, 858).
TEST(OemText, WesternOemByteBecomesUtf8) {
  UINT oem = GetOEMCP();
  if (oem != 437 && oem != 850 && oem != 858) GTEST_SKIP() << "OEM code page " << oem << " has no 0x82 = e-acute";
  EXPECT_EQ(oemToUtf8("Jos\x82"), "Jos\xC3\xA9");
  EXPECT_EQ(toolOutputText("Jos\x82\r\n"), "Jos\xC3\xA9\r\n");
}

// A real tool from the system folder, with a time limit, under the job object.
TEST(OemText, CmdFromTheSystemFolderAnswers) {
  auto r = runTool(tools::kCmd, {"/c", "echo", "hello"}, kQueryTimeLimit);
  ASSERT_TRUE(isOk(r.status));
  EXPECT_EQ(r.output.substr(0, 5), "hello");
}

}  // namespace
}  // namespace nimbrel::platform
