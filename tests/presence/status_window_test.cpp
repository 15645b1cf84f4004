/*
 * Checks that the status window shows a fixed heading followed by the same long message the icon
 * gives, first with no status file and then with one that reports isolation.
 */
#include "presence/status_window.h"

#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "platform/files.h"
#include "presence/status_texts.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

using testing::AgentSandbox;
using testing::FakeClock;

TEST(StatusWindow, HeadingThenTheIconsLongText) {
  AgentSandbox sandbox;
  FakeClock clock{1772800000};
  EXPECT_EQ(statusWindowText(),
            "\n  Nimbrel by Dravenor\n\nNimbrel by Dravenor\n\nNimbrel is installed on this computer and "
            "works in the background.\n\nHelp: " +
                std::string(build::kSupportEmail) + "\n");

  // The record is 10 seconds old on the fake clock. The j delimiter is needed because the version
  // ends in )", which would close a plain raw string.
  ASSERT_TRUE(isOk(platform::writeFile(statusPath(), R"({"company":"Contoso Ltd","isolated":true,"last":1772799990,)"
                                                     R"j("version":"1.0.1 (build 77)"})j")));
  EXPECT_EQ(statusWindowText(), "\n  Nimbrel by Dravenor\n\n" + trayText().message + "\n");
  EXPECT_NE(statusWindowText().find("ISOLATED"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel
